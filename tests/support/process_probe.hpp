#pragma once

// Watching processes from a test. One implementation per platform.

#include <chrono>
#include <filesystem>
#include <fstream>

namespace test_support {

// Whether the process with this id is gone, or goes within the time. On POSIX a killed process
// that nobody has reaped yet (a zombie) is gone all the same.
bool dies_soon(long pid, std::chrono::milliseconds within = std::chrono::seconds(2));

// Whether every child this process started has been waited for. Windows keeps no unwaited
// children, so there it is always true.
bool no_child_left();

// The process id a test child wrote to the file; 0 when there is none.
inline long read_pid(const std::filesystem::path& pid_file) {
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid;
}

}  // namespace test_support
