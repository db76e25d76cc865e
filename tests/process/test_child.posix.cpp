// A stand-in for the programs the suite runs; the first argument picks its behaviour.
//
//   echo-args ARG...          each argument to stdout, each followed by a NUL byte
//   cat-stdin                 stdin to stdout
//   flood N                   N pattern bytes to stdout and to stderr, then stdin to stdout
//   exit N                    exits with code N without reading stdin
//   close-stdin-and-exit      closes stdin unread, exits 0
//   raise N                   dies by signal N (no core file)
//   sleep                     sleeps until killed
//   close-outputs-and-sleep   closes stdout and stderr, then sleeps until killed
//   orphan-sleeper PIDFILE    starts a sleeping grandchild that keeps stdout and stderr, writes
//                             its pid to PIDFILE and exits 0
//   orphan-holding-input PIDFILE
//                             starts a sleeping grandchild that keeps stdin, unread, and closes
//                             stdout and stderr, writes its pid to PIDFILE and exits 0
//   env-entries NAME          every environment entry named NAME, each followed by a NUL byte
//   environ                   every environment entry, each followed by a NUL byte
//   signal-state              the SigBlk and SigIgn lines of /proc/self/status, then "leader"
//                             when it leads its own process group
//   open-fds                  each open descriptor as "N TARGET", one a line

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/process/flood_pattern.hpp"

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(120);
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void copy_stdin_to_stdout() {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            std::_Exit(121);
        if (got == 0)
            return;
        write_all(1, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

[[noreturn]] void sleep_forever() {
    while (true)
        ::pause();
}

void flood(std::size_t total) {
    constexpr std::size_t kChunk = 65536;
    for (std::size_t done = 0; done < total; done += kChunk) {
        const std::string chunk =
            intake::process::testing::flood_pattern(done, std::min(kChunk, total - done));
        write_all(1, chunk);
        write_all(2, chunk);
    }
    copy_stdin_to_stdout();
}

std::string_view entry_name(std::string_view entry) {
    const std::size_t equals = entry.find('=', 1);
    return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

void signal_state() {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string report;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
            report += line + "\n";
    }
    if (::getpgrp() == ::getpid())
        report += "leader\n";
    write_all(1, report);
}

void open_fds() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        std::_Exit(122);
    std::string report;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(directory))
            continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        report += std::to_string(fd) + " " + std::string(target, length > 0 ? length : 0) + "\n";
    }
    ::closedir(directory);
    write_all(1, report);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 125;
    const std::string_view mode = argv[1];
    if (mode == "echo-args") {
        for (int i = 2; i < argc; ++i)
            write_all(1, std::string_view(argv[i], std::strlen(argv[i]) + 1));
    } else if (mode == "cat-stdin") {
        copy_stdin_to_stdout();
    } else if (mode == "flood" && argc == 3) {
        flood(std::strtoull(argv[2], nullptr, 10));
    } else if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    } else if (mode == "close-stdin-and-exit") {
        ::close(0);
    } else if (mode == "raise" && argc == 3) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // A sanitizer or debugger may have put a handler in the way.
        const int signal = std::atoi(argv[2]);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return 124;
    } else if (mode == "sleep") {
        sleep_forever();
    } else if (mode == "close-outputs-and-sleep") {
        ::close(1);
        ::close(2);
        sleep_forever();
    } else if (mode == "orphan-sleeper" && argc == 3) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            return 123;
        if (grandchild == 0)
            sleep_forever();
        std::ofstream(argv[2]) << grandchild << "\n";
    } else if (mode == "orphan-holding-input" && argc == 3) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            return 123;
        if (grandchild == 0) {
            ::close(1);
            ::close(2);
            sleep_forever();
        }
        std::ofstream(argv[2]) << grandchild << "\n";
        ::close(1);
        ::close(2);
    } else if (mode == "env-entries" && argc == 3) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (entry_name(*entry) == argv[2]) {
                write_all(1, std::string_view(*entry, std::strlen(*entry) + 1));
            }
        }
    } else if (mode == "environ") {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            write_all(1, std::string_view(*entry, std::strlen(*entry) + 1));
        }
    } else if (mode == "signal-state") {
        signal_state();
    } else if (mode == "open-fds") {
        open_fds();
    } else {
        return 125;
    }
    return 0;
}
