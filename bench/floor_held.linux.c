#define _GNU_SOURCE
#include "bench/floor_held.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* The directory of this process's own cgroup in the cgroup v2 hierarchy. */
static char own_cgroup[4096];

/* Reads a small /proc file whole. The length, or -1. */
static ssize_t read_small_file(const char* path, char* into, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done + 1 < size) {
        const ssize_t got = read(fd, into + done, size - 1 - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    close(fd);
    into[done] = '\0';
    return (ssize_t)done;
}

/* Copies a mount point as mountinfo writes it (space, tab, newline and backslash as \ooo). */
static void unescape_mount_point(const char* from, size_t length, char* into, size_t size) {
    size_t out = 0;
    for (size_t i = 0; i < length && out + 1 < size; ++i) {
        if (from[i] == '\\' && i + 3 < length) {
            into[out++] =
                (char)((from[i + 1] - '0') * 64 + (from[i + 2] - '0') * 8 + (from[i + 3] - '0'));
            i += 3;
        } else {
            into[out++] = from[i];
        }
    }
    into[out] = '\0';
}

/* The mount point of the cgroup v2 hierarchy, from the "- cgroup2 " line of mountinfo. */
static int find_cgroup2_mount(char* into, size_t size) {
    static char mountinfo[1 << 16];
    if (read_small_file("/proc/self/mountinfo", mountinfo, sizeof mountinfo) < 0)
        return -1;
    for (char* line = mountinfo; *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != NULL)
            *end = '\0';
        const char* separator = strstr(line, " - ");
        if (separator != NULL && strncmp(separator + 3, "cgroup2 ", 8) == 0) {
            /* Fields: id, parent, major:minor, root, mount point, ... */
            const char* field = line;
            for (int skip = 0; skip < 4 && field != NULL; ++skip) {
                field = strchr(field, ' ');
                if (field != NULL)
                    ++field;
            }
            if (field != NULL) {
                const char* field_end = strchr(field, ' ');
                unescape_mount_point(field, (size_t)(field_end - field), into, size);
                return 0;
            }
        }
        if (end == NULL)
            break;
        line = end + 1;
    }
    return -1;
}

int held_prepare(char* why, size_t why_size) {
    char membership[4096];
    if (read_small_file("/proc/self/cgroup", membership, sizeof membership) < 0) {
        snprintf(why, why_size, "cannot read /proc/self/cgroup: %s", strerror(errno));
        return -1;
    }
    const char* own = strstr(membership, "0::");
    if (own != membership && own != NULL && own[-1] != '\n')
        own = NULL;
    char mount[4096];
    if (own == NULL || find_cgroup2_mount(mount, sizeof mount) != 0) {
        snprintf(why, why_size, "this process is in no cgroup v2 hierarchy");
        return -1;
    }
    own += 3;
    const size_t own_length = strcspn(own, "\n");
    /* "/" is the hierarchy's root, the mount point itself. */
    const int length = snprintf(own_cgroup, sizeof own_cgroup, "%s%.*s", mount,
                                (int)(own_length == 1 ? 0 : own_length), own);
    if (length < 0 || (size_t)length >= sizeof own_cgroup - 64) {
        snprintf(why, why_size, "the path of this process's cgroup is too long");
        return -1;
    }

    /* Whether a cgroup can be made here at all, so that the caller can say so once. */
    char probe[sizeof own_cgroup + 64];
    snprintf(probe, sizeof probe, "%s/intake-floor-%ld-probe", own_cgroup, (long)getpid());
    if (mkdir(probe, 0755) != 0) {
        snprintf(why, why_size, "cannot make a cgroup in %s: %s", own_cgroup, strerror(errno));
        return -1;
    }
    rmdir(probe);
    return 0;
}

pid_t held_start(struct held_cgroup* cgroup, int run, const char* program, char* const argv[],
                 char* const envp[], int in, int out, int err, char* why, size_t why_size) {
    const int length = snprintf(cgroup->path, sizeof cgroup->path, "%s/intake-floor-%ld-%d",
                                own_cgroup, (long)getpid(), run);
    if (length < 0 || (size_t)length >= sizeof cgroup->path)
        errno = ENAMETOOLONG;
    if (length < 0 || (size_t)length >= sizeof cgroup->path || mkdir(cgroup->path, 0755) != 0) {
        const int error = errno;
        snprintf(why, why_size, "cannot make the cgroup %s: %s", cgroup->path, strerror(error));
        errno = error;
        return -1;
    }
    cgroup->fd = open(cgroup->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct clone_args args;
    memset(&args, 0, sizeof args);
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = (uint64_t)cgroup->fd;
    const long pid = cgroup->fd < 0 ? -1 : syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        /* The child, a copy of this process: only async-signal-safe calls from here on. */
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execve(program, argv, envp);
        _exit(127);
    }
    if (pid < 0) {
        const int error = errno;
        snprintf(why, why_size, "cannot start %s in the cgroup %s: %s", program, cgroup->path,
                 strerror(error));
        if (cgroup->fd >= 0)
            close(cgroup->fd);
        rmdir(cgroup->path);
        errno = error;
        return -1;
    }
    return (pid_t)pid;
}

int held_finish(struct held_cgroup* cgroup, char* why, size_t why_size) {
    char kill_file[sizeof cgroup->path + 16];
    snprintf(kill_file, sizeof kill_file, "%s/cgroup.kill", cgroup->path);
    const int kill_fd = open(kill_file, O_WRONLY | O_CLOEXEC);
    if (kill_fd < 0 || write(kill_fd, "1", 1) != 1) {
        snprintf(why, why_size, "cannot kill through %s: %s", kill_file, strerror(errno));
        if (kill_fd >= 0)
            close(kill_fd);
        close(cgroup->fd);
        return -1;
    }
    close(kill_fd);
    close(cgroup->fd);
    /* Killed processes leave the cgroup a moment later; 2 s at most. */
    const struct timespec pause = {0, 1000 * 1000};
    for (int attempt = 0; rmdir(cgroup->path) != 0; ++attempt) {
        if (errno != EBUSY || attempt == 2000) {
            snprintf(why, why_size, "cannot remove the cgroup %s: %s", cgroup->path,
                     strerror(errno));
            return -1;
        }
        nanosleep(&pause, NULL);
    }
    return 0;
}

int held_unavailable_error(int error) {
    return error == ENOSYS || error == EPERM || error == EACCES || error == EROFS ||
           error == EINVAL || error == E2BIG || error == EOPNOTSUPP;
}
