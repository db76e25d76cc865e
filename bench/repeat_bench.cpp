/*
 * Compares the suite's repeat mode with the floor program in time, and reads the suite's peak
 * memory over a number of rounds. measure_repeat runs the two in pairs through time_once and
 * reduces the samples to medians. For memory, measure_repeat_peak starts this program again, and
 * repeat_peak_child_main in that process spawns the suite, polls its status file until it ends and
 * prints two numbers for the parent to read back.
 */
#include "bench/repeat_bench.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

#include "base/text/path_text.hpp"
#include "bench/child.hpp"
#include "bench/timing.hpp"

namespace intake::bench {
namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// Throws for a run that did not exit with 0, so the short time of a failed run never becomes a
// sample.
Sample time_once(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    Result<TimedRun> run = run_timed(program, arguments);
    if (!run)
        throw std::runtime_error("could not run " + program.string() + ": " +
                                 run.error().display());
    const int status = run.value().wait_status;
    // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program.string() + " failed:\n" + run.value().output);
    return {run.value().wall_seconds * 1e3, run.value().cpu_seconds * 1e3};
}

}  // namespace

RepeatFigures measure_repeat(const SuiteBenchSetup& setup, int rounds, int samples,
                             std::ostream& progress) {
    const std::string count = std::to_string(rounds);
    const std::vector<std::string> suite_arguments = {"--repeat", count, "--threads", "1"};
    const std::vector<std::string> floor_arguments = {"1", setup.jex, setup.settings_json, count};
    std::vector<double> suite_wall, suite_cpu, floor_wall, floor_cpu, wall_ratio, cpu_ratio;
    // Sample 0 is the warm-up, so with samples at 3 four pairs run and three are recorded.
    for (int sample = 0; sample <= samples; ++sample) {
        Sample suite;
        Sample floor;
        // Swapping the order keeps any advantage of going second from falling to the same program
        // each time.
        if (sample % 2 == 0) {
            suite = time_once(setup.intake_checks, suite_arguments);
            floor = time_once(setup.floor, floor_arguments);
        } else {
            floor = time_once(setup.floor, floor_arguments);
            suite = time_once(setup.intake_checks, suite_arguments);
        }
        if (sample == 0)
            continue;  // warms caches up
        suite_wall.push_back(suite.wall_ms);
        suite_cpu.push_back(suite.cpu_ms);
        floor_wall.push_back(floor.wall_ms);
        floor_cpu.push_back(floor.cpu_ms);
        // Taken within the pair, then reduced to a median. Suite times of 100, 200 and 300 over
        // floor times of 50, 50 and 200 give 2, 4 and 1.5, so the median is 2, while the ratio of
        // the medians would be 4.
        wall_ratio.push_back(suite.wall_ms / floor.wall_ms);
        cpu_ratio.push_back(suite.cpu_ms / floor.cpu_ms);
        progress << "  sample " << sample << " of " << samples << '\n' << std::flush;
    }
    return {rounds,
            {median(suite_wall), median(suite_cpu)},
            {median(floor_wall), median(floor_cpu)},
            {median(wall_ratio), median(cpu_ratio)}};
}

RepeatPeak measure_repeat_peak(const std::filesystem::path& self,
                               const std::filesystem::path& suite, const std::string& jex,
                               int rounds) {
    std::istringstream reported =
        run_measuring_child(self,
                            {std::string(kRepeatPeakChildOption), text::path_to_utf8(suite), jex,
                             std::to_string(rounds)},
                            "the repeated suite run");
    RepeatPeak peak;
    peak.rounds = rounds;
    // The child prints the suite's peak first, then its own.
    if (!(reported >> peak.suite_peak_bytes >> peak.measurer_peak_bytes))
        throw std::runtime_error("the measuring process reported no figures");
    return peak;
}

int repeat_peak_child_main(std::span<const std::string> arguments) {
    if (arguments.size() != 3) {
        std::cerr << "intake-bench: " << kRepeatPeakChildOption << " takes SUITE JEX ROUNDS\n";
        return 2;
    }
    // Started here rather than through process::Command, so that its own pid is known and its
    // peak can be read from /proc while it runs: what wait4 reports is the largest of it and
    // every process below it, its runs of jex among them.
    const std::string suite = arguments[0];
    const std::string jex_variable = "INTAKE_BIN_jex=" + arguments[1];
    std::vector<std::string> words = {suite, "--repeat", arguments[2], "--threads",
                                      "1",   "--format", "json"};
    // These pointers lead into the strings of words, which must neither change nor go away before
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An inherited entry is dropped so that the one added below is the only one of that name. The
    // "=" in the prefix keeps a longer name such as INTAKE_BIN_jex2.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("INTAKE_BIN_jex="))
            envp.push_back(*variable);
    }
    // A copy that can be changed, as envp takes char* and jex_variable is const.
    std::string jex_entry = jex_variable;
    envp.push_back(jex_entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // This process's standard output carries the two figures to the parent, so the suite's report
    // must not mix with them.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, suite.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) {
        std::cerr << "intake-bench: could not start " << suite << ": " << std::strerror(error)
                  << '\n';
        return 1;
    }
    // VmHWM only grows; the last reading before the exit misses at most the last few ms.
    std::uint64_t peak = 0;
    int status = 0;
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    while (true) {
        // Opened anew for each reading, to get current values. The suite is not reaped until
        // waitpid below, so its pid cannot have passed to another process here. Once it has exited
        // the file has no VmHWM line, and peak keeps its last value.
        std::ifstream file(status_file);
        for (std::string line; std::getline(file, line);) {
            // The kernel gives the value in kB: from "VmHWM: 2048 kB" the number parsed is 2048,
            // which makes 2097152 bytes.
            if (line.starts_with("VmHWM:"))
                peak = std::max<std::uint64_t>(peak, std::stoull(line.substr(6)) * 1024);
        }
        // WNOHANG returns 0 while the suite runs, which leads to the sleep and another reading. An
        // interrupted call takes the same way.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR) {
            std::cerr << "intake-bench: waitpid: " << std::strerror(errno) << '\n';
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "intake-bench: the repeated suite failed (status " << status << ")\n";
        return 1;
    }
    // If its own peak cannot be read, 0 is printed in its place, so the parent still finds two
    // numbers.
    const Result<std::uint64_t> own = own_peak_rss_bytes();
    std::cout << peak << ' ' << (own ? own.value() : 0) << '\n';
    return std::cout.flush() ? 0 : 1;
}

}  // namespace intake::bench
