/* The per-run supervisor that kills a tool's whole process tree on Linux.
 *
 * The suite starts one for every run (supervised_tool.linux.cpp), from a copy of this program
 * that it carries inside itself. It starts the tool and makes itself a child subreaper, so every
 * process the tool starts that loses its parent lands here, whatever it did to its process group
 * or session. When told to finish, or when the suite ends (even by SIGKILL), it kills every
 * process left and reaps them all, for SUPERVISOR_KILL_BOUND_MS at most, and only then ends.
 *
 * It makes itself not dumpable first, so that the tool, running as the same user, cannot open its
 * descriptors through /proc. The protocol is in supervisor_protocol.linux.h.
 *
 * It starts once per run of the tool, so it is C, linked statically (against musl where the
 * build finds it, whose start costs a fraction of glibc's), and keeps to system calls and no
 * stdio: the same source for either library. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "process/child_start.linux.h"
#include "process/children.linux.h"
#include "process/confine.linux.h"
#include "process/left_running.linux.h"
#include "process/supervisor_protocol.linux.h"

extern char** environ;

/* The most children listed in one round of the kill; those beyond are found in the next. */
enum { MAX_LISTED = 4096 };

static void report(enum supervisor_report_kind kind, int value) {
    const struct supervisor_report record = {kind, value};
    /* The suite may be gone; then nobody needs to hear it. */
    while (write(SUPERVISOR_CHANNEL_FD, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

/* A record and what follows it, written whole with one write. */
static void report_bytes(const char* bytes, int length) {
    while (write(SUPERVISOR_CHANNEL_FD, bytes, (size_t)length) < 0 && errno == EINTR) {
    }
}

static void close_from(int first) {
    if (syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
    const long last = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (last > 0 ? last : 1024); ++fd)
        close((int)fd);
}

/* ---- The run ---- */

struct tool {
    pid_t pid;
    int ended;
};

/* Collects every child that has ended, without waiting; 0 once there are no children. */
static int reap_ended(struct tool* tool) {
    while (1) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid == 0)
            return 1;
        if (pid < 0)
            return 0;
        if (pid == tool->pid && !tool->ended) {
            tool->ended = 1;
            report(SUPERVISOR_ENDED, status);
        }
    }
}

/* Waits until a child changes state (SIGCHLD, blocked outside this wait), `ms` at most. */
static void await_child(const sigset_t* waiting_mask, long ms) {
    const struct timespec timeout = {ms / 1000, (ms % 1000) * 1000000};
    (void)ppoll(NULL, 0, &timeout, waiting_mask);
}

/* What the kill at the end of the run works with. */
struct ending {
    struct tool* tool;
    const sigset_t* waiting_mask;
};

static int reap_run(const pid_t* listed, int count, void* context) {
    (void)listed;
    (void)count;
    return reap_ended(((struct ending*)context)->tool);
}

static void pause_for_child(long ms, void* context) {
    await_child(((struct ending*)context)->waiting_mask, ms < 10 ? ms : 10);
}

/* Names to the suite what is still running in the run's tree, before it is killed: the first
 * SUPERVISOR_LEFT_NAMED one by one, the rest counted. The tool itself, still running when the
 * run was cut off, is no leftover; what it started is. */
static void report_left_running(const struct tool* tool, const struct tool_streams* streams) {
    static pid_t left[SUPERVISOR_LEFT_LISTED];
    int count = 0;
    list_left_running(getpid(), tool->ended ? 0 : tool->pid, left, SUPERVISOR_LEFT_LISTED, &count);
    static char record[SUPERVISOR_LEFT_RECORD_MAX];
    for (int i = 0; i < count && i < SUPERVISOR_LEFT_NAMED; ++i)
        report_bytes(record, describe_left_process(left[i], streams, record));
    if (count > SUPERVISOR_LEFT_NAMED)
        report(SUPERVISOR_MORE_LEFT_RUNNING, count - SUPERVISOR_LEFT_NAMED);
}

/* Kills every process of the run and reaps them, for SUPERVISOR_KILL_BOUND_MS at most, down to
 * processes started a moment before their parent died (kill_and_reap). Whatever is left at the
 * bound (a process stuck in the kernel) is named to the suite. */
static void kill_everything(struct tool* tool, const sigset_t* waiting_mask) {
    if (!tool->ended) {
        kill(tool->pid, SIGKILL);
        kill(-tool->pid, SIGKILL);
    }
    struct ending ending = {tool, waiting_mask};
    const struct kill_sweep sweep = {NULL, reap_run, pause_for_child, &ending};
    static pid_t left_over[MAX_LISTED];
    int count = 0;
    int list_error = 0;
    if (kill_and_reap(&sweep, SUPERVISOR_KILL_BOUND_MS, left_over, MAX_LISTED, &count,
                      &list_error)) {
        return;
    }
    if (list_error != 0)
        report(SUPERVISOR_FAILED, list_error);
    for (int i = 0; i < count; ++i)
        report(SUPERVISOR_UNKILLABLE, left_over[i]);
}

/* Only an order or the suite's end ends this process (or SIGKILL): a Ctrl-C, a closed terminal
 * or a SIGTERM meant for the suite must not leave the tool without its supervisor. These are
 * ignored here; the suite starts this process with every signal at its default. */
static const int ignored_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                      SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

/* The tool starts with default signals, none blocked, in a process group of its own
 * (child_start.linux.h), with only descriptors 0 to 2: every other one here is close-on-exec by
 * then. Exec gives a caught signal
 * (SIGCHLD) its default back by itself, so only the ignored ones are reset: with musl, whose
 * posix_spawn resets one signal a system call, that spares some fifty calls a run. With a
 * folder in `confine_to` this process confines itself to it first, and the tool inherits the
 * confinement: Landlock limits only what is written to files, so this process still reports on
 * its channel, reads /proc and kills as before. 0, or the errno of the failed start. */
static int start_tool(char** argv, const char* confine_to, pid_t* pid) {
    if (confine_to[0] != '\0') {
        const int error = confine_to_folder(confine_to);
        if (error != 0) {
            report(SUPERVISOR_NOT_CONFINED, error);
            return error;
        }
    }
    sigset_t ignored;
    sigemptyset(&ignored);
    for (size_t i = 0; i < sizeof ignored_signals / sizeof ignored_signals[0]; ++i)
        sigaddset(&ignored, ignored_signals[i]);
    posix_spawnattr_t attributes;
    int e = posix_spawnattr_init(&attributes);
    if (e != 0)
        return e;
    e = child_start_attributes(&attributes, &ignored);
    if (e == 0)
        e = posix_spawn(pid, argv[0], NULL, &attributes, argv + 1, environ);
    posix_spawnattr_destroy(&attributes);
    return e;
}

static void on_child(int signal) {
    (void)signal;
}

/* Ignores ignored_signals. SIGCHLD stays blocked except while waiting in ppoll, which it then
 * wakes. Gives the mask to wait with. */
static void prepare_signals(sigset_t* waiting_mask) {
    for (size_t i = 0; i < sizeof ignored_signals / sizeof ignored_signals[0]; ++i)
        signal(ignored_signals[i], SIG_IGN);
    sigset_t child_only;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_only, NULL);
    struct sigaction on_child_action = {0};
    on_child_action.sa_handler = on_child;
    sigemptyset(&on_child_action.sa_mask);
    sigaction(SIGCHLD, &on_child_action, NULL);
    sigprocmask(SIG_SETMASK, NULL, waiting_mask);
    sigdelset(waiting_mask, SIGCHLD);
}

/* Waits, reaping the run's ended processes meanwhile, until the suite orders the end or is
 * gone. Whether the suite is still there to hear how the run ended. */
static int serve(struct tool* tool, int suite_fd, const sigset_t* waiting_mask) {
    int has_children = 1;
    while (1) {
        if (has_children)
            has_children = reap_ended(tool);
        struct pollfd watched[2] = {{SUPERVISOR_CHANNEL_FD, POLLIN, 0}, {suite_fd, POLLIN, 0}};
        const int ready = ppoll(watched, suite_fd >= 0 ? 2 : 1, NULL, waiting_mask);
        if (ready < 0 && errno != EINTR) {
            report(SUPERVISOR_FAILED, errno);
            return 1;
        }
        if (ready < 0) {
            has_children = 1;
            continue;
        }
        /* A byte is the order to finish; so is the end of what the suite sends, or its own. */
        if (watched[0].revents != 0 || watched[1].revents != 0)
            return watched[1].revents == 0;
    }
}

int main(int argc, char** argv) {
    /* Before anything else: a process that is not dumpable cannot be opened through /proc by
     * another process of its user, the tool included. */
    prctl(PR_SET_DUMPABLE, 0);
    if (argc <= SUPERVISOR_ARG_FILE + 1 || fcntl(SUPERVISOR_CHANNEL_FD, F_GETFD) < 0) {
        static const char usage[] =
            "intake-supervise: started by intake-checks for each run of a tool, not by hand\n";
        if (write(2, usage, sizeof usage - 1) < 0) {
            /* Nothing more to say it with. */
        }
        return 2;
    }
    close_from(SUPERVISOR_IMAGE_FD);
    fcntl(SUPERVISOR_CHANNEL_FD, F_SETFD, FD_CLOEXEC);
    sigset_t waiting_mask;
    prepare_signals(&waiting_mask);

    /* The suite's end is seen through a pidfd (close-on-exec from birth), should the channel
     * outlive it; when the suite is gone already, its pid may be another process's: then nothing is
     * started at all. */
    const pid_t suite = (pid_t)atol(argv[SUPERVISOR_ARG_SUITE_PID]);
    const int suite_fd = (int)syscall(SYS_pidfd_open, suite, 0);
    if (getppid() != suite) {
        report(SUPERVISOR_NOT_STARTED, ESRCH);
        return 1;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        /* Its own failure, told as such: the tool was never tried. */
        const int error = errno;
        report(SUPERVISOR_FAILED, error);
        report(SUPERVISOR_NOT_STARTED, error);
        return 1;
    }

    struct tool tool = {0, 0};
    const int start_error =
        start_tool(argv + SUPERVISOR_ARG_FILE, argv[SUPERVISOR_ARG_CONFINE_TO], &tool.pid);
    if (start_error != 0) {
        report(SUPERVISOR_NOT_STARTED, start_error);
        return 1;
    }
    report(SUPERVISOR_STARTED, tool.pid);
    /* Taken while they are still here, to tell which left process holds one as the run ends. */
    struct tool_streams streams;
    take_tool_streams(&streams);
    /* The streams belong to the tool alone now, so they end when the tool's side does. */
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        report(SUPERVISOR_FAILED, errno);
    } else {
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null_fd, fd);
        close(null_fd);
    }
    if (serve(&tool, suite_fd, &waiting_mask))
        report_left_running(&tool, &streams);
    kill_everything(&tool, &waiting_mask);
    return 0;
}
