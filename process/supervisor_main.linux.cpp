// The per-run supervisor that kills a tool's whole process tree on Linux.
//
// The suite starts one for every run (supervised_tool.linux.cpp), from a copy of this program
// that it carries inside itself. It starts the tool and makes itself a child subreaper, so every
// process the tool starts that loses its parent lands here, whatever it did to its process group
// or session. When told to finish, or when the suite ends (even by SIGKILL), it kills every
// process left and reaps them all, for kKillBoundMs at most, and only then ends.
//
// It makes itself not dumpable first, so that the tool, running as the same user, cannot open its
// descriptors through /proc. The protocol is in supervisor_protocol.linux.hpp. Linked statically
// and kept to plain system calls: it starts once per run of the tool and must start quickly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "posix/eintr.hpp"
#include "process/children.linux.hpp"
#include "process/supervisor_protocol.linux.hpp"

namespace {

using intake::posix::retry_on_eintr;
using namespace intake::process::supervisor;
namespace children = intake::process::children;

void report(ReportKind kind, int value) {
    const Report record{kind, static_cast<std::int32_t>(value)};
    // The suite may be gone; then nobody needs to hear it.
    (void)retry_on_eintr([&] { return ::write(kReportsFd, &record, sizeof record); });
}

void close_from(int first) {
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (last > 0 ? last : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

long milliseconds_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

struct Tool {
    pid_t pid = 0;
    bool ended = false;
};

// Collects every child that has ended, without waiting; false once there are no children.
bool reap_ended(Tool& tool) {
    while (true) {
        int status = 0;
        const pid_t pid = retry_on_eintr([&] { return ::waitpid(-1, &status, WNOHANG); });
        if (pid == 0)
            return true;
        if (pid < 0)
            return false;
        if (pid == tool.pid && !tool.ended) {
            tool.ended = true;
            report(ReportKind::Ended, status);
        }
    }
}

// Waits until a child changes state (SIGCHLD, blocked outside this wait), `ms` at most.
void await_child(const sigset_t& waiting_mask, long ms) {
    const timespec timeout{ms / 1000, (ms % 1000) * 1000000};
    (void)::ppoll(nullptr, 0, &timeout, &waiting_mask);
}

// Kills every process of the run and reaps them, for kKillBoundMs at most. A child killed here
// hands its own children to this process as it dies, so killing the children and reaping, over
// and over, reaches the whole tree, down to processes started a moment before their parent
// died. Whatever is left at the bound (a process stuck in the kernel) is named to the suite.
void kill_everything(Tool& tool, const sigset_t& waiting_mask) {
    if (!tool.ended) {
        ::kill(tool.pid, SIGKILL);
        ::kill(-tool.pid, SIGKILL);
    }
    const long deadline = milliseconds_now() + kKillBoundMs;
    static pid_t left_over[children::kMaxListed];
    while (true) {
        int count = 0;
        const bool listed = children::list(::getpid(), false, left_over, count);
        const int list_error = listed ? 0 : errno;
        for (int i = 0; i < count; ++i)
            ::kill(left_over[i], SIGKILL);
        if (!reap_ended(tool))
            return;  // no children are left
        const long left = deadline - milliseconds_now();
        if (left <= 0) {
            if (!listed)
                report(ReportKind::Failed, list_error);
            for (int i = 0; i < count; ++i)
                report(ReportKind::Unkillable, left_over[i]);
            return;
        }
        await_child(waiting_mask, left < 10 ? left : 10);
    }
}

// The tool starts with default signals, none blocked, in a process group of its own, with only
// descriptors 0 to 2.
int start_tool(char** argv, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions))
        return e;
    if (int e = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return e;
    }
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (e == 0)
        e = posix_spawnattr_setsigdefault(&attributes, &all);
    if (e == 0)
        e = posix_spawnattr_setsigmask(&attributes, &none);
    if (e == 0)
        e = posix_spawnattr_setpgroup(&attributes, 0);
    if (e == 0) {
        e = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    if (e == 0)
        e = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv + 1, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return e;
}

extern "C" void on_child(int) {}

// Only an order or the suite's end ends this process (or SIGKILL): a Ctrl-C, a closed terminal
// or a SIGTERM meant for the suite must not leave the tool without its supervisor. SIGCHLD stays
// blocked except while waiting in ppoll, which it then wakes. Returns the mask to wait with.
sigset_t prepare_signals() {
    for (const int ignored : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(ignored, SIG_IGN);
    sigset_t child_only;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_only, nullptr);
    struct sigaction on_child_action {};
    on_child_action.sa_handler = on_child;
    sigemptyset(&on_child_action.sa_mask);
    ::sigaction(SIGCHLD, &on_child_action, nullptr);
    sigset_t waiting_mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
    sigdelset(&waiting_mask, SIGCHLD);
    return waiting_mask;
}

// Waits, reaping the run's ended processes meanwhile, until the suite orders the end or is gone.
void serve(Tool& tool, int suite_fd, const sigset_t& waiting_mask) {
    bool has_children = true;
    while (true) {
        if (has_children)
            has_children = reap_ended(tool);
        pollfd watched[2] = {{kOrdersFd, POLLIN, 0}, {suite_fd, POLLIN, 0}};
        const int ready = ::ppoll(watched, suite_fd >= 0 ? 2 : 1, nullptr, &waiting_mask);
        if (ready < 0 && errno != EINTR) {
            report(ReportKind::Failed, errno);
            return;
        }
        if (ready < 0) {
            has_children = true;
            continue;
        }
        // A byte is the order to finish, and so is the socket's end or the suite's.
        if (watched[0].revents != 0 || watched[1].revents != 0)
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a process that is not dumpable cannot be opened through /proc by
    // another process of its user, the tool included.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (argc < 4 || ::fcntl(kOrdersFd, F_GETFD) < 0 || ::fcntl(kReportsFd, F_GETFD) < 0) {
        static const char usage[] =
            "intake-supervise: started by intake-checks for each run of a tool, not by hand\n";
        (void)!::write(2, usage, sizeof usage - 1);
        return 2;
    }
    close_from(kImageFd);
    ::fcntl(kOrdersFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kReportsFd, F_SETFD, FD_CLOEXEC);
    const sigset_t waiting_mask = prepare_signals();

    // The suite's end is seen through a pidfd, should the order socket outlive it; when the suite
    // is gone already, its pid may be another process's: then nothing is started at all.
    const pid_t suite = static_cast<pid_t>(std::atol(argv[1]));
    const int suite_fd = static_cast<int>(::syscall(SYS_pidfd_open, suite, 0));
    if (suite_fd >= 0)
        ::fcntl(suite_fd, F_SETFD, FD_CLOEXEC);
    if (::getppid() != suite) {
        report(ReportKind::NotStarted, ESRCH);
        return 1;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(ReportKind::NotStarted, errno);
        return 1;
    }

    Tool tool;
    if (const int e = start_tool(argv + 2, tool.pid)) {
        report(ReportKind::NotStarted, e);
        return 1;
    }
    report(ReportKind::Started, tool.pid);
    // The streams belong to the tool alone now, so they end when the tool's side does.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        report(ReportKind::Failed, errno);
    } else {
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null_fd, fd);
        ::close(null_fd);
    }
    serve(tool, suite_fd, waiting_mask);
    kill_everything(tool, waiting_mask);
    return 0;
}
