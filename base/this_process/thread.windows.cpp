#include "base/this_process/thread.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace intake::this_process {

// Windows threads take their stack size from the program's header, never from a limit the
// user lowered: std::thread is enough here.
struct Thread::Handle {
    std::thread thread;
};

Result<Thread> Thread::start(std::function<void()> body) {
    auto handle = std::make_unique<Handle>();
    try {
        handle->thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return Error::custom(ErrorKind::Other, error.what());
    }
    return Thread(std::move(handle));
}

Thread::Thread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!handle_)
        return;
    handle_->thread.join();
    handle_.reset();
}

}  // namespace intake::this_process
