#include "process/child_waiter.linux.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "posix/eintr.hpp"

namespace intake::process {

namespace {

// Small: the thread only waits, reaps and sends signals.
constexpr std::size_t kStackBytes = std::size_t{64} << 10;

// A cancellation can only land in waitid, the one place where the thread has it enabled: nothing
// else of the thread is ever cut short, and no lock is held there.
class CancellableHere {
  public:
    CancellableHere() { ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~CancellableHere() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    CancellableHere(const CancellableHere&) = delete;
    CancellableHere& operator=(const CancellableHere&) = delete;
};

}  // namespace

Result<void> ChildWaiter::start() {
    pthread_attr_t attributes;
    if (const int e = ::pthread_attr_init(&attributes))
        return Error::os(e);
    int e = ::pthread_attr_setstacksize(&attributes, kStackBytes);
    if (e == 0) {
        e = ::pthread_create(
            &thread_, &attributes,
            [](void* waiter) -> void* {
                ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
                static_cast<ChildWaiter*>(waiter)->wait_for_children();
                return nullptr;
            },
            this);
    }
    ::pthread_attr_destroy(&attributes);
    if (e != 0) {
        return Error::custom(ErrorKind::Other,
                             "could not start the thread that waits for the runs' supervisors: " +
                                 Error::os(e).display());
    }
    running_ = true;
    return {};
}

ChildWaiter::~ChildWaiter() {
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

void ChildWaiter::started() {
    {
        const std::lock_guard lock(guard_);
        ++count_;
    }
    changed_.notify_one();
}

// Looks at the next child that ended or stopped without taking it (WNOWAIT), so that a start
// under way still holds a child it has not yet registered or watched; reap() then takes it. With
// no child at all, waitid fails at once (ECHILD), so then it sleeps until the next supervisor
// has been started.
void ChildWaiter::wait_for_children() {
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
                waited = ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOWAIT);
            }
            if (waited != 0) {
                if (errno == EINTR)
                    continue;
                break;  // no child now
            }
            if (info.si_code == CLD_STOPPED)
                ::kill(info.si_pid, SIGCONT);
            else
                reap(info.si_pid);
        }
    }
}

void ChildWaiter::reap(pid_t child) {
    const auto starts_done = registry_.starts_done();
    int status = 0;
    const pid_t waited = posix::retry_on_eintr([&] { return ::waitpid(child, &status, WNOHANG); });
    if (waited == child)
        registry_.reaped(child, status);
}

}  // namespace intake::process
