#include "process/stopped_supervisors.linux.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace intake::process::stopped_supervisors {

namespace {

// Small: the thread only waits and sends signals.
constexpr std::size_t kStackBytes = std::size_t{64} << 10;

// A cancellation can only land in waitid, the one place where the thread has it enabled: nothing
// else of the thread is ever cut short.
class CancellableHere {
  public:
    CancellableHere() { ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~CancellableHere() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    CancellableHere(const CancellableHere&) = delete;
    CancellableHere& operator=(const CancellableHere&) = delete;
};

}  // namespace

Result<void> Watcher::start() {
    pthread_attr_t attributes;
    if (const int e = ::pthread_attr_init(&attributes))
        return Error::os(e);
    int e = ::pthread_attr_setstacksize(&attributes, kStackBytes);
    if (e == 0) {
        e = ::pthread_create(
            &thread_, &attributes,
            [](void* watcher) -> void* {
                ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
                static_cast<Watcher*>(watcher)->continue_stopped_children();
                return nullptr;
            },
            this);
    }
    ::pthread_attr_destroy(&attributes);
    if (e != 0) {
        return Error::custom(ErrorKind::Other,
                             "could not start the thread that continues stopped supervisors: " +
                                 Error::os(e).display());
    }
    running_ = true;
    return {};
}

Watcher::~Watcher() {
    if (!running_)
        return;
    {
        const std::lock_guard lock(guard_);
        stopping_ = true;
    }
    changed_.notify_one();
    ::pthread_cancel(thread_);
    ::pthread_join(thread_, nullptr);
}

void Watcher::started() {
    {
        const std::lock_guard lock(guard_);
        ++count_;
    }
    changed_.notify_one();
}

// Continues every child that a signal stops. With no child at all, waitid fails at once
// (ECHILD), so then it sleeps until the next supervisor has been started.
void Watcher::continue_stopped_children() {
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(guard_);
            changed_.wait(lock, [&] { return count_ != seen || stopping_; });
            if (stopping_)
                return;
            seen = count_;
        }
        while (true) {
            siginfo_t info{};
            int waited = 0;
            {
                const CancellableHere cancellable;
                waited = ::waitid(P_ALL, 0, &info, WSTOPPED);
            }
            if (waited == 0) {
                if (info.si_code == CLD_STOPPED)
                    ::kill(info.si_pid, SIGCONT);
            } else if (errno != EINTR) {
                break;  // no child now
            }
        }
    }
}

}  // namespace intake::process::stopped_supervisors
