// intake-supervise: the per-run supervisor that kills a tool's whole process tree on Linux.
//
// The suite starts one for every run (supervised_tool.posix.cpp); it starts the tool and makes
// itself a child subreaper, so every process the tool starts that loses its parent lands here,
// whatever it did to its process group or session. When the suite's order pipe ends (the run is
// over, or the suite died, even by SIGKILL), it kills every process left, reaps them all, and
// only then ends: its end tells the suite that nothing of the run is still running.
//
// The protocol is in supervisor_protocol.posix.hpp. Kept to plain system calls: it runs once per
// run of the tool and must start quickly.

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "posix/eintr.hpp"
#include "process/supervisor_protocol.posix.hpp"

namespace {

using intake::posix::retry_on_eintr;
using namespace intake::process::supervisor;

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

// The process ids of this process's children, as the kernel lists them; false when it cannot.
bool read_children(pid_t self, pid_t* children, int capacity, int& count) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(self),
                  static_cast<int>(self));
    const int fd = retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    count = 0;
    long number = -1;
    char buffer[4096];
    while (true) {
        const ssize_t got = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                number = (number < 0 ? 0 : number * 10) + (c - '0');
            } else if (number >= 0) {
                if (count < capacity)
                    children[count++] = static_cast<pid_t>(number);
                number = -1;
            }
        }
    }
    if (number >= 0 && count < capacity)
        children[count++] = static_cast<pid_t>(number);
    ::close(fd);
    return true;
}

struct Tool {
    pid_t pid = 0;
    bool ended = false;
};

void note_reaped(Tool& tool, pid_t pid, int status) {
    if (pid == tool.pid && !tool.ended) {
        tool.ended = true;
        report(ReportKind::Ended, status);
    }
}

// Collects every child that has ended, without waiting; false once there are no children.
bool reap_ended(Tool& tool) {
    while (true) {
        int status = 0;
        const pid_t pid = retry_on_eintr([&] { return ::waitpid(-1, &status, WNOHANG); });
        if (pid == 0)
            return true;
        if (pid < 0)
            return false;
        note_reaped(tool, pid, status);
    }
}

// Kills every process of the run. A child killed here hands its own children to this process
// as it dies, so killing the children and reaping one of them, over and over, reaches the whole
// tree, down to processes started a moment before their parent died.
void kill_everything(Tool& tool) {
    const pid_t self = ::getpid();
    if (!tool.ended) {
        ::kill(tool.pid, SIGKILL);
        ::kill(-tool.pid, SIGKILL);
    }
    pid_t children[1024];
    while (true) {
        int count = 0;
        if (read_children(self, children, 1024, count)) {
            for (int i = 0; i < count; ++i)
                ::kill(children[i], SIGKILL);
        }
        int status = 0;
        const pid_t pid = retry_on_eintr([&] { return ::waitpid(-1, &status, 0); });
        if (pid < 0)
            return;  // ECHILD: nothing is left
        note_reaped(tool, pid, status);
    }
}

extern "C" void on_child(int) {}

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::fcntl(kOrdersFd, F_GETFD) < 0 || ::fcntl(kReportsFd, F_GETFD) < 0) {
        static const char usage[] =
            "intake-supervise: started by intake-checks for each run of a tool, not by hand\n";
        (void)!::write(2, usage, sizeof usage - 1);
        return 2;
    }
    close_from(kFirstFreeFd);
    ::fcntl(kOrdersFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kReportsFd, F_SETFD, FD_CLOEXEC);

    // Only the order pipe ends this process (or SIGKILL): a Ctrl-C, a closed terminal or a
    // SIGTERM meant for the suite must not leave the tool without its supervisor.
    for (const int ignored : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(ignored, SIG_IGN);
    // SIGCHLD stays blocked except while waiting in ppoll, which it then wakes.
    sigset_t child_only;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_only, nullptr);
    struct sigaction on_child_action {};
    on_child_action.sa_handler = on_child;
    sigemptyset(&on_child_action.sa_mask);
    ::sigaction(SIGCHLD, &on_child_action, nullptr);

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(ReportKind::NotStarted, errno);
        return 1;
    }

    Tool tool;
    if (const int e = start_tool(argv + 1, tool.pid)) {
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

    sigset_t waiting_mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
    sigdelset(&waiting_mask, SIGCHLD);
    bool has_children = true;
    while (true) {
        if (has_children)
            has_children = reap_ended(tool);
        pollfd orders{kOrdersFd, POLLIN, 0};
        const int ready = ::ppoll(&orders, 1, nullptr, &waiting_mask);
        if (ready < 0 && errno != EINTR) {
            report(ReportKind::Failed, errno);
            break;
        }
        if (ready > 0) {
            char byte;
            // Anything but a byte is the end; the suite writes none, so that is all there is.
            if (retry_on_eintr([&] { return ::read(kOrdersFd, &byte, 1); }) <= 0)
                break;
        }
        if (ready < 0)
            has_children = true;
    }
    kill_everything(tool);
    return 0;
}
