#pragma once

// A thread of this process with a stack of a size chosen here. std::thread takes whatever the
// system gives by default, which on POSIX is RLIMIT_STACK: under `ulimit -s 24` a check's thread
// would overflow its stack. Each platform starts it in its own file (thread.<platform>.cpp).

#include <functional>
#include <memory>

#include "base/errors/result.hpp"

namespace intake::this_process {

class Thread {
  public:
    // Enough for a check and what it calls, however low the stack limit.
    static constexpr std::size_t kStackBytes = std::size_t{8} << 20;

    // Runs `body` on a new thread; the system's error when none could be started.
    static Result<Thread> start(std::function<void()> body);

    Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    // Joins a thread not joined yet.
    ~Thread();

    bool joinable() const { return handle_ != nullptr; }
    void join();

  private:
    struct Handle;
    explicit Thread(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace intake::this_process
