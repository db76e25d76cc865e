#pragma once

// How bytes move through a run's pipes on Windows: one thread per pipe end, each stoppable at
// any moment. Windows only; used by command.windows.cpp.

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/errors/result.hpp"
#include "base/winapi/handle.hpp"
#include "process/bounded_output.hpp"

namespace intake::process {

// A thread that moves bytes through one pipe end. Its work checks `stopping` before each call
// that may block; stop() sets it and cancels the blocked call until the thread has ended, so no
// path leaves one behind, whoever else holds the pipe's other end.
class PipeThread {
  public:
    using Work = std::function<void(const std::atomic<bool>& stopping)>;

    PipeThread() = default;
    PipeThread(const PipeThread&) = delete;
    PipeThread& operator=(const PipeThread&) = delete;
    ~PipeThread() { stop(); }

    Result<void> start(Work work);

    // Signalled once the thread has ended.
    HANDLE handle() const { return thread_.get(); }
    bool running() const;

    void stop();

  private:
    struct Shared {
        Work work;
        std::atomic<bool> stopping{false};
    };

    static DWORD WINAPI thread_main(void* parameter);

    std::unique_ptr<Shared> shared_;
    winapi::Handle thread_;
};

// Reads the pipe to its end into `sink`. `failure` keeps the error that cut it short, if any.
PipeThread::Work reader(const winapi::Handle& pipe, BoundedOutput& sink, DWORD& failure);

// Writes `text` whole, then closes the pipe so that the child sees the end of its input.
PipeThread::Work writer(winapi::Handle& pipe, std::string_view text, DWORD& failure);

}  // namespace intake::process
