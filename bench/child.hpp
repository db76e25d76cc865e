#pragma once

// Starts a helper program and reports how it ended; reads this process's peak memory. Only what
// the benchmark needs; the suite's own runs go through process::run().
//
// Portable interface; child.posix.cpp is its only implementation so far.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors/result.hpp"
#include "base/this_process/lifetime.hpp"
#include "process/command.hpp"

namespace intake::bench {

// What a program run through process::run() gave, when it ran to its end.
struct ProgramRun : process::WrittenOutput {
    process::ExitStatus status = process::ExitStatus::exited(0);
};

// Runs `description` as the suite runs jex, in `process` (prepared for runs here when it is not
// yet); an error when it did not run to its end.
Result<ProgramRun> run_program(this_process::ProcessLifetime& process,
                               const process::RunDescription& description);

struct ChildRun {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // the exit code, or the signal number
    std::string stdout_bytes;
};

// Runs the program with the arguments through process::run() (standard input empty, standard
// output collected whole, standard error passed on to ours once it ended) and waits for it.
Result<ChildRun> run_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments);

// How a program timed by run_timed ended and what it cost.
struct TimedRun {
    int wait_status = 0;      // as waitpid gives it
    double wall_seconds = 0;  // from just before its start to just after it was reaped
    double cpu_seconds = 0;   // user and system time of it and every descendant it reaped
    std::string output;       // standard output and standard error, interleaved
};

// Runs the program directly (posix_spawn, standard input empty, both output streams into one
// pipe), never held as process::run() holds a run, so that nothing else is timed with it.
Result<TimedRun> run_timed(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments);

// Runs `self` in one of its measuring modes and gives what it printed, to be read as figures.
// Throws, naming `what`, when it cannot be started or does not exit with 0.
inline std::istringstream run_measuring_child(const std::filesystem::path& self,
                                              const std::vector<std::string>& arguments,
                                              const std::string& what) {
    Result<ChildRun> run = run_child(self, arguments);
    if (!run)
        throw std::runtime_error("could not start the measuring process: " + run.error().display());
    if (!run.value().exited || run.value().code != 0)
        throw std::runtime_error(what + " failed");
    return std::istringstream(run.value().stdout_bytes);
}

// This process's peak resident set size so far, counted from its start (its exec). Not
// getrusage's ru_maxrss: on Linux that keeps the peak of the image before the exec, which for a
// child started with posix_spawn is the parent's.
Result<std::uint64_t> own_peak_rss_bytes();

}  // namespace intake::bench
