#include "process/child_waiter.linux.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix/eintr.hpp"

namespace intake::process {

namespace {

// Small: the thread only waits, reaps and sends signals.
constexpr std::size_t kStackBytes = std::size_t{64} << 10;

// How long the thread leaves an ended child of someone else's to its parent before it looks
// again.
constexpr useconds_t kOthersChildPauseUs = 2000;

// A cancellation can only land in waitid or the pause after it, the places where the thread has
// it enabled: nothing else of the thread is ever cut short, and no lock is held there.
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
            if (info.si_code == CLD_STOPPED) {
                ::kill(info.si_pid, SIGCONT);
            } else if (!reap(info.si_pid)) {
                // Someone else's child, which its parent will reap: until then it comes back
                // from every look and hides what ends behind it, so the registry's children
                // are looked at one by one, again after a pause.
                reap_each_ended();
                const CancellableHere cancellable;
                ::usleep(kOthersChildPauseUs);
            }
        }
    }
}

// A child that has ended is reaped only when it is the registry's: a supervisor (once its start
// has registered it) or an orphan a sweep killed.
bool ChildWaiter::reap(pid_t child) {
    const auto starts_done = registry_.starts_done();
    if (!registry_.is_ours(child))
        return false;
    int status = 0;
    const pid_t waited = posix::retry_on_eintr([&] { return ::waitpid(child, &status, WNOHANG); });
    if (waited == child)
        registry_.reaped(child, status);
    return true;
}

void ChildWaiter::reap_each_ended() {
    const auto starts_done = registry_.starts_done();
    for (const pid_t child : registry_.ours()) {
        int status = 0;
        const pid_t waited =
            posix::retry_on_eintr([&] { return ::waitpid(child, &status, WNOHANG); });
        if (waited == child) {
            registry_.reaped(child, status);
        } else if (waited == 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == child)
                ::kill(child, SIGCONT);
        }
    }
}

}  // namespace intake::process
