#pragma once

// Lists a process's children as the kernel knows them, for the suite's own sweep of what a dead
// supervisor left to it (orphans.linux.cpp); the supervisor, a C program, lists its own in
// supervisor.linux.c. Linux only (/proc).

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "posix/eintr.hpp"

namespace intake::process::children {

inline constexpr int kMaxListed = 4096;

// A decimal number at the start of [text, end); -1 when there is none.
inline long number_at(const char* text, const char* end) {
    long number = -1;
    for (; text < end && *text >= '0' && *text <= '9'; ++text)
        number = (number < 0 ? 0 : number * 10) + (*text - '0');
    return number;
}

// Reads a small file whole into `buffer`; its length, or -1.
inline ssize_t read_small_file(const char* path, char* buffer, std::size_t capacity) {
    const int fd = posix::retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0)
        return -1;
    std::size_t used = 0;
    while (used < capacity) {
        const ssize_t got =
            posix::retry_on_eintr([&] { return ::read(fd, buffer + used, capacity - used); });
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return static_cast<ssize_t>(used);
}

// Appends the numbers of a /proc/<pid>/task/<tid>/children file; false when it cannot be read.
inline bool add_from_children_file(const char* path, pid_t* out, int& count) {
    char buffer[16384];
    const ssize_t got = read_small_file(path, buffer, sizeof buffer);
    if (got < 0)
        return false;
    for (const char* at = buffer; at < buffer + got && count < kMaxListed;) {
        const char* end = at;
        while (end < buffer + got && *end != ' ')
            ++end;
        if (const long pid = number_at(at, end); pid > 0)
            out[count++] = static_cast<pid_t>(pid);
        at = end + 1;
    }
    return true;
}

// Children through the children files (CONFIG_PROC_CHILDREN) of each of the process's threads:
// an orphan may land on any of them.
inline bool list_from_children_files(pid_t parent, pid_t* out, int& count) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(parent));
    DIR* tasks = ::opendir(path);
    if (tasks == nullptr)
        return false;
    bool read_all = true;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", static_cast<int>(parent),
                      entry->d_name);
        read_all = add_from_children_file(path, out, count) && read_all;
    }
    ::closedir(tasks);
    return read_all;
}

// Children found by the parent field of every /proc/<pid>/stat, for kernels without the
// children files.
inline bool list_from_stat_files(pid_t parent, pid_t* out, int& count) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || count == kMaxListed)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%.20s/stat", entry->d_name);
        char stat[512];
        const ssize_t got = read_small_file(path, stat, sizeof stat);
        // "pid (name) state ppid ...": the name may hold anything, so look after its last ')'.
        const char* close = nullptr;
        for (const char* at = stat; at < stat + (got > 0 ? got : 0); ++at) {
            if (*at == ')')
                close = at;
        }
        if (close != nullptr && close + 4 < stat + got &&
            number_at(close + 4, stat + got) == parent) {
            out[count++] = static_cast<pid_t>(number_at(entry->d_name, entry->d_name + 20));
        }
    }
    ::closedir(proc);
    return true;
}

// The children of `parent`, at most kMaxListed of them; false when they cannot be listed here.
inline bool list(pid_t parent, pid_t* out, int& count) {
    count = 0;
    if (list_from_children_files(parent, out, count))
        return true;
    count = 0;
    return list_from_stat_files(parent, out, count);
}

}  // namespace intake::process::children
