#include "process/stopped_supervisors.linux.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "this_process/thread.hpp"

namespace intake::process::stopped_supervisors {
namespace {

struct Starts {
    std::mutex guard;
    std::condition_variable made;
    std::uint64_t count = 0;  // supervisors started so far
    bool watching = false;
};

// Never destroyed: the watching thread outlives the static objects of the program's end.
Starts& starts() {
    static Starts* const instance = new Starts;
    return *instance;
}

// Continues every child that a signal stops. With no child at all, waitid fails at once
// (ECHILD), so then it sleeps until the next supervisor has been started.
[[noreturn]] void continue_stopped_children() {
    Starts& all = starts();
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(all.guard);
            all.made.wait(lock, [&] { return all.count != seen; });
            seen = all.count;
        }
        while (true) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WSTOPPED) == 0) {
                if (info.si_code == CLD_STOPPED)
                    ::kill(info.si_pid, SIGCONT);
            } else if (errno != EINTR) {
                break;  // no child now
            }
        }
    }
}

}  // namespace

Result<void> watch() {
    Starts& all = starts();
    const std::lock_guard lock(all.guard);
    if (all.watching)
        return {};
    Result<this_process::Thread> thread = this_process::Thread::start(continue_stopped_children);
    if (!thread) {
        return Error::custom(ErrorKind::Other,
                             "could not start the thread that continues stopped supervisors: " +
                                 thread.error().display());
    }
    thread.value().detach();
    all.watching = true;
    return {};
}

void started() {
    Starts& all = starts();
    {
        const std::lock_guard lock(all.guard);
        ++all.count;
    }
    all.made.notify_one();
}

}  // namespace intake::process::stopped_supervisors
