#define _GNU_SOURCE
#include "process/children.linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <time.h>
#include <unistd.h>

/* Appends `text` to the path being built in `out`, as far as it fits. No stdio: the supervisor
 * links none of it in. */
static void append(char* out, size_t capacity, size_t* used, const char* text) {
    for (; *text != '\0' && *used + 1 < capacity; ++text)
        out[(*used)++] = *text;
    out[*used] = '\0';
}

/* A number that is not negative, in decimal, into `out` (room for 21 bytes). */
static void decimal(char* out, long number) {
    char reversed[24];
    int length = 0;
    do {
        reversed[length++] = (char)('0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (int i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    out[length] = '\0';
}

/* A decimal number at the start of [text, end); -1 when there is none. */
static long number_at(const char* text, const char* end) {
    long number = -1;
    for (; text < end && *text >= '0' && *text <= '9'; ++text)
        number = (number < 0 ? 0 : number * 10) + (*text - '0');
    return number;
}

/* Reads a small file whole into `buffer`; its length, or -1. */
static ssize_t read_small_file(const char* path, char* buffer, size_t capacity) {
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
        if (got <= 0)
            break;
        used += (size_t)got;
    }
    close(fd);
    return (ssize_t)used;
}

/* Appends the numbers of one thread's children file; 0 when it cannot be read. */
static int add_from_children_file(const char* path, pid_t* out, int capacity, int* count) {
    /* Not on the stack, which may be a few KB only (ulimit -s): one per thread. */
    static _Thread_local char buffer[16384];
    const ssize_t got = read_small_file(path, buffer, sizeof buffer);
    if (got < 0)
        return 0;
    for (const char* at = buffer; at < buffer + got && *count < capacity;) {
        const char* end = at;
        while (end < buffer + got && *end != ' ')
            ++end;
        const long pid = number_at(at, end);
        if (pid > 0)
            out[(*count)++] = (pid_t)pid;
        at = end + 1;
    }
    return 1;
}

/* Each way on its own, for the tests too (which declare them themselves). */
int list_children_from_task_files(pid_t parent, pid_t* out, int capacity, int* count);
int list_children_from_stat_files(pid_t parent, pid_t* out, int capacity, int* count);

int list_children_from_task_files(pid_t parent, pid_t* out, int capacity, int* count) {
    char parent_text[24];
    decimal(parent_text, parent);
    char path[96];
    size_t used = 0;
    append(path, sizeof path, &used, "/proc/");
    append(path, sizeof path, &used, parent_text);
    append(path, sizeof path, &used, "/task");
    DIR* tasks = opendir(path);
    if (tasks == NULL)
        return 0;
    int read_all = 1;
    const struct dirent* entry;
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        size_t at = used;
        append(path, sizeof path, &at, "/");
        append(path, sizeof path, &at, entry->d_name);
        append(path, sizeof path, &at, "/children");
        read_all = add_from_children_file(path, out, capacity, count) && read_all;
        path[used] = '\0';
    }
    closedir(tasks);
    return read_all;
}

int list_children_from_stat_files(pid_t parent, pid_t* out, int capacity, int* count) {
    DIR* proc = opendir("/proc");
    if (proc == NULL)
        return 0;
    const struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || *count == capacity)
            continue;
        char path[64];
        size_t used = 0;
        append(path, sizeof path, &used, "/proc/");
        append(path, sizeof path, &used, entry->d_name);
        append(path, sizeof path, &used, "/stat");
        char stat[512];
        const ssize_t got = read_small_file(path, stat, sizeof stat);
        /* "pid (name) state ppid ...": the name may hold anything, so look after its last ')'. */
        const char* close_paren = NULL;
        for (const char* at = stat; at < stat + (got > 0 ? got : 0); ++at) {
            if (*at == ')')
                close_paren = at;
        }
        if (close_paren != NULL && close_paren + 4 < stat + got &&
            number_at(close_paren + 4, stat + got) == parent) {
            out[(*count)++] = (pid_t)number_at(entry->d_name, entry->d_name + 20);
        }
    }
    closedir(proc);
    return 1;
}

int list_children(pid_t parent, pid_t* out, int capacity, int* count) {
    *count = 0;
    if (list_children_from_task_files(parent, out, capacity, count))
        return 1;
    *count = 0;
    return list_children_from_stat_files(parent, out, capacity, count);
}

static long milliseconds_now(void) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int kill_and_reap(const struct kill_sweep* sweep, long bound_ms, pid_t* listed, int capacity,
                  int* count, int* list_error) {
    const long deadline = milliseconds_now() + bound_ms;
    while (1) {
        const int found = list_children(getpid(), listed, capacity, count);
        *list_error = found ? 0 : errno;
        if (!found)
            *count = 0;
        int kept = 0;
        for (int i = 0; i < *count; ++i) {
            if (sweep->spared == NULL || !sweep->spared(listed[i], sweep->context))
                listed[kept++] = listed[i];
        }
        *count = kept;
        for (int i = 0; i < *count; ++i)
            kill(listed[i], SIGKILL);
        if (!sweep->reap(listed, *count, sweep->context))
            return 1;
        const long left = deadline - milliseconds_now();
        if (left <= 0)
            return 0;
        sweep->pause(left, sweep->context);
    }
}
