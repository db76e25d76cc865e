#define _GNU_SOURCE
#include "process/left_running.linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "process/children.linux.h"

/* Each way of list_children() on its own (children.linux.c). */
int list_children_from_task_files(pid_t parent, pid_t* out, int capacity, int* count);
int list_children_from_stat_files(pid_t parent, pid_t* out, int capacity, int* count);

/* The descriptors of one process looked at, at most: a process holding more is rare, and the
 * look must stay cheap as the run waits for its end. */
enum { MAX_DESCRIPTORS_LOOKED_AT = 1024 };

/* "/proc/PID/" followed by `leaf` into `out` (room for 64 bytes). */
static void proc_path(char* out, pid_t pid, const char* leaf) {
    static const char prefix[] = "/proc/";
    size_t used = 0;
    for (const char* at = prefix; *at != '\0'; ++at)
        out[used++] = *at;
    char digits[16];
    int length = 0;
    long number = pid;
    do {
        digits[length++] = (char)('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (length > 0)
        out[used++] = digits[--length];
    out[used++] = '/';
    for (; *leaf != '\0' && used + 1 < 64; ++leaf)
        out[used++] = *leaf;
    out[used] = '\0';
}

/* Reads at most `capacity` bytes of a /proc file into `buffer`; their number, or -1 with errno. */
static ssize_t read_proc_file(pid_t pid, const char* leaf, char* buffer, size_t capacity) {
    char path[64];
    proc_path(path, pid, leaf);
    int fd;
    while ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        return -1;
    size_t used = 0;
    while (used < capacity) {
        const ssize_t got = read(fd, buffer + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (got == 0)
            break;
        used += (size_t)got;
    }
    close(fd);
    return (ssize_t)used;
}

/* Whether the process has exited (a zombie waiting to be reaped) or is gone. */
static int has_exited(pid_t pid) {
    char stat[512];
    const ssize_t got = read_proc_file(pid, "stat", stat, sizeof stat);
    if (got <= 0)
        return 1;
    /* "pid (name) state ...": the name may hold anything, so look after its last ')'. */
    const char* close_paren = NULL;
    for (const char* at = stat; at < stat + got; ++at) {
        if (*at == ')')
            close_paren = at;
    }
    if (close_paren == NULL || close_paren + 2 >= stat + got)
        return 0;
    return close_paren[2] == 'Z' || close_paren[2] == 'X';
}

void list_left_running(pid_t root, pid_t passed_over, pid_t* out, int capacity, int* count) {
    int found = 0;
    /* Where the kernel keeps no children files, every level is found by a pass over /proc. */
    const int by_task_files = list_children_from_task_files(root, out, capacity, &found);
    if (!by_task_files) {
        found = 0;
        list_children_from_stat_files(root, out, capacity, &found);
    }
    for (int next = 0; next < found && found < capacity; ++next) {
        int got = 0;
        if (by_task_files) {
            list_children_from_task_files(out[next], out + found, capacity - found, &got);
        } else {
            list_children_from_stat_files(out[next], out + found, capacity - found, &got);
        }
        found += got;
    }
    int kept = 0;
    for (int i = 0; i < found; ++i) {
        if (out[i] != passed_over && !has_exited(out[i]))
            out[kept++] = out[i];
    }
    *count = kept;
}

void take_tool_streams(struct tool_streams* streams) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info;
        streams->known[fd] = fstat(fd, &info) == 0;
        streams->device[fd] = streams->known[fd] ? info.st_dev : 0;
        streams->inode[fd] = streams->known[fd] ? info.st_ino : 0;
    }
}

/* Which of the tool's streams `pid` holds, through what its descriptors lead to; -1 with errno
 * when they cannot be read (a process that made itself not dumpable, or is gone). */
static int held_streams(pid_t pid, const struct tool_streams* streams) {
    char path[64];
    proc_path(path, pid, "fd");
    DIR* descriptors = opendir(path);
    if (descriptors == NULL)
        return -1;
    const int dir_fd = dirfd(descriptors);
    int held = 0;
    int looked_at = 0;
    const struct dirent* entry;
    while ((entry = readdir(descriptors)) != NULL && looked_at < MAX_DESCRIPTORS_LOOKED_AT) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        ++looked_at;
        struct stat info;
        if (fstatat(dir_fd, entry->d_name, &info, 0) != 0)
            continue;
        for (int fd = 0; fd <= 2; ++fd) {
            if (streams->known[fd] && info.st_dev == streams->device[fd] &&
                info.st_ino == streams->inode[fd]) {
                held |= fd == 0   ? SUPERVISOR_HELD_STDIN
                        : fd == 1 ? SUPERVISOR_HELD_STDOUT
                                  : SUPERVISOR_HELD_STDERR;
            }
        }
    }
    closedir(descriptors);
    return held;
}

int describe_left_process(pid_t pid, const struct tool_streams* streams, char* record) {
    struct supervisor_left_process left = {pid, 0, 0, 0, 0, 0};
    char* const program = record + sizeof(struct supervisor_report) + sizeof left;

    /* Its file, as the link shows it; else its name, which anyone may read. */
    char path[64];
    proc_path(path, pid, "exe");
    ssize_t got = readlink(path, program, SUPERVISOR_LEFT_PROGRAM_MAX + 1);
    if (got > SUPERVISOR_LEFT_PROGRAM_MAX) {
        got = SUPERVISOR_LEFT_PROGRAM_MAX;
        left.flags |= SUPERVISOR_PROGRAM_CUT;
    }
    if (got <= 0) {
        left.flags |= SUPERVISOR_PROGRAM_IS_NAME;
        got = read_proc_file(pid, "comm", program, SUPERVISOR_LEFT_PROGRAM_MAX);
        if (got < 0)
            got = 0;
        if (got > 0 && program[got - 1] == '\n')
            --got;
    }
    left.program_length = (int32_t)got;

    /* One byte more than is kept tells a longer one. */
    char* const command = program + left.program_length;
    char command_line[SUPERVISOR_LEFT_COMMAND_MAX + 1];
    got = read_proc_file(pid, "cmdline", command_line, sizeof command_line);
    if (got < 0) {
        left.flags |= SUPERVISOR_COMMAND_UNSEEN;
        got = 0;
    } else if (got > SUPERVISOR_LEFT_COMMAND_MAX) {
        left.flags |= SUPERVISOR_COMMAND_CUT;
        got = SUPERVISOR_LEFT_COMMAND_MAX;
    }
    memcpy(command, command_line, (size_t)got);
    left.command_length = (int32_t)got;

    const int held = held_streams(pid, streams);
    left.held = held < 0 ? 0 : held;
    left.held_error = held < 0 ? errno : 0;

    const int32_t follows = (int32_t)sizeof left + left.program_length + left.command_length;
    const struct supervisor_report header = {SUPERVISOR_LEFT_RUNNING, follows};
    memcpy(record, &header, sizeof header);
    memcpy(record + sizeof header, &left, sizeof left);
    return (int)sizeof header + follows;
}
