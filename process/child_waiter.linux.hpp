#pragma once

// The one thread of this process that waits for its children. Whatever ends is reaped at once:
// a supervisor, whose wait status goes to the run that holds it (orphans::Registry), or what a
// dead supervisor left to this process. A child stopped by a signal is continued at once: a tool
// is its supervisor's child and runs as the same user, so it can stop its supervisor, which
// would then report nothing more; no run waits on a timer for that. Only a stop by a signal is
// seen: a tracer's (a debugger's) is told to the tracer, not to the parent. Any other child of
// the process (a test's, the benchmark's plain runs) is left to whoever started it: the thread
// looks at what ended before it takes it (WNOWAIT), and takes only the registry's. Linux only.

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/errors/result.hpp"
#include "process/orphans.linux.hpp"

namespace intake::process {

// Started before the first supervisor and joined when this goes.
class ChildWaiter {
  public:
    explicit ChildWaiter(orphans::Registry& registry) : registry_(registry) {}
    ChildWaiter(const ChildWaiter&) = delete;
    ChildWaiter& operator=(const ChildWaiter&) = delete;
    // Wakes the thread wherever it waits (in waitid or its pause through a cancellation, which
    // nothing else of the thread can take) and joins it.
    ~ChildWaiter();

    // Starts the thread; an error naming it when the system would not.
    Result<void> start();

    // A supervisor has been started: there is a child to wait for again.
    void started();

  private:
    void wait_for_children();
    bool reap(pid_t child);
    void reap_each_ended();

    orphans::Registry& registry_;
    std::mutex guard_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;  // supervisors started so far
    bool stopping_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

}  // namespace intake::process
