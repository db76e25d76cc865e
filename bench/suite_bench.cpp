#include "bench/suite_bench.hpp"

#include <sys/wait.h>

#include <array>
#include <stdexcept>

#include "bench/child.hpp"
#include "bench/timing.hpp"

namespace intake::bench {
namespace {

constexpr std::array<unsigned, 2> kThreadCounts = {1, 3};
// intake-bench-floor's status when no cgroup can be made for a held run.
constexpr int kFloorHeldUnavailable = 3;

struct Samples {
    std::vector<double> wall_ms, cpu_ms;

    ProgramFigures medians() const { return {median(wall_ms), median(cpu_ms)}; }
};

// The median of `of` over `to`, round by round.
Ratios paired_ratio(const Samples& of, const Samples& to) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (std::size_t i = 0; i < of.wall_ms.size() && i < to.wall_ms.size(); ++i) {
        wall.push_back(of.wall_ms[i] / to.wall_ms[i]);
        cpu.push_back(of.cpu_ms[i] / to.cpu_ms[i]);
    }
    return {median(wall), median(cpu)};
}

enum class Program { Suite, PlainFloor, HeldFloor };

std::vector<std::string> arguments_of(const SuiteBenchSetup& setup, Program program,
                                      unsigned threads) {
    const std::string count = std::to_string(threads);
    if (program == Program::Suite)
        return {"--threads", count};
    std::vector<std::string> arguments{count, setup.jex, setup.settings_json};
    if (program == Program::HeldFloor)
        arguments.insert(arguments.begin(), "--held");
    return arguments;
}

// Runs it once; false when the held floor says runs cannot be held here (its reason in `why`).
bool time_once(const SuiteBenchSetup& setup, Program program, unsigned threads, Samples* into,
               std::string& why) {
    const std::filesystem::path& path =
        program == Program::Suite ? setup.intake_checks : setup.floor;
    Result<TimedRun> run = run_timed(path, arguments_of(setup, program, threads));
    if (!run)
        throw std::runtime_error("could not run " + path.string() + ": " + run.error().display());
    const int status = run.value().wait_status;
    const bool exited = WIFEXITED(status);
    if (program == Program::HeldFloor && exited && WEXITSTATUS(status) == kFloorHeldUnavailable) {
        why = run.value().output;
        return false;
    }
    if (!exited || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(path.string() + " failed (" +
                                 (exited ? "exit code " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                                 "):\n" + run.value().output);
    }
    if (into != nullptr) {
        into->wall_ms.push_back(run.value().wall_seconds * 1e3);
        into->cpu_ms.push_back(run.value().cpu_seconds * 1e3);
    }
    return true;
}

}  // namespace

SuiteMeasurement measure_suite(const SuiteBenchSetup& setup, std::ostream& progress) {
    SuiteMeasurement measurement;
    bool held_available = true;
    // By thread count, then by Program.
    std::array<std::array<Samples, 3>, kThreadCounts.size()> samples;
    for (int round = 0; round <= setup.rounds; ++round) {
        const bool record = round > 0;  // round 0 warms caches up
        std::array<Program, 3> order = {Program::Suite, Program::PlainFloor, Program::HeldFloor};
        if (round % 2 == 1)
            std::swap(order[0], order[2]);
        for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
            for (const Program program : order) {
                if (program == Program::HeldFloor && !held_available)
                    continue;
                Samples* into = record ? &samples[t][static_cast<int>(program)] : nullptr;
                if (!time_once(setup, program, kThreadCounts[t], into,
                               measurement.held_floor_unavailable))
                    held_available = false;
            }
        }
        if (record && (round % 10 == 0 || round == setup.rounds))
            progress << "  round " << round << " of " << setup.rounds << '\n' << std::flush;
    }

    for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
        const Samples& suite = samples[t][static_cast<int>(Program::Suite)];
        const Samples& plain_floor = samples[t][static_cast<int>(Program::PlainFloor)];
        SuiteFigures figures{kThreadCounts[t], suite.medians(), plain_floor.medians(),
                             paired_ratio(suite, plain_floor), std::nullopt};
        if (held_available)
            figures.held_floor = samples[t][static_cast<int>(Program::HeldFloor)].medians();
        measurement.figures.push_back(figures);
    }
    return measurement;
}

}  // namespace intake::bench
