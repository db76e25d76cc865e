#pragma once

// Starts a helper program and reports how it ended; reads this process's peak memory. Only what
// the benchmark needs; the suite's own runs go through process::Command.
//
// Portable interface; child.posix.cpp is its only implementation so far.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "errors/result.hpp"

namespace intake::bench {

struct ChildRun {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // the exit code, or the signal number
    std::string stdout_bytes;
};

// Runs the program with the arguments through process::Command (standard input empty, standard
// output collected whole, standard error passed on to ours once it ended) and waits for it.
Result<ChildRun> run_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments);

// This process's peak resident set size so far, counted from its start (its exec). Not
// getrusage's ru_maxrss: on Linux that keeps the peak of the image before the exec, which for a
// child started with posix_spawn is the parent's.
Result<std::uint64_t> own_peak_rss_bytes();

}  // namespace intake::bench
