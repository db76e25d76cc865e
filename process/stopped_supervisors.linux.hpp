#pragma once

// A tool is its supervisor's child and runs as the same user, so it can stop its supervisor with
// a signal, which would then report nothing more. This process sees such a stop as it happens
// (waitid with WSTOPPED, on a thread of its own that blocks while nothing is stopped) and
// continues the supervisor at once: no run waits on a timer for it. Only a stop by a signal is
// seen: a tracer's (a debugger's) is told to the tracer, not to the parent. Linux only.

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/errors/result.hpp"

namespace intake::process::stopped_supervisors {

// The watching thread, started before the first supervisor and joined when this goes.
class Watcher {
  public:
    Watcher() = default;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    // Wakes the thread wherever it waits (in waitid through a cancellation, which nothing but
    // that call of the thread can take) and joins it.
    ~Watcher();

    // Starts the thread; an error naming it when the system would not.
    Result<void> start();

    // A supervisor has been started. Every child of this process that a signal stops is
    // continued: programs that run tools start nothing else.
    void started();

  private:
    void continue_stopped_children();

    std::mutex guard_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;  // supervisors started so far
    bool stopping_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

}  // namespace intake::process::stopped_supervisors
