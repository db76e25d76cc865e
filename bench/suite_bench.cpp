#include "bench/suite_bench.hpp"

#include <array>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "bench/child.hpp"
#include "bench/timing.hpp"
#include "checks/checks.hpp"
#include "runner/runner.hpp"

namespace intake::bench {
namespace {

constexpr std::array<unsigned, 2> kThreadCounts = {1, 3};

void run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    Result<ChildRun> run = run_child(program, arguments);
    if (!run)
        throw std::runtime_error("could not run " + program.string() + ": " +
                                 run.error().display());
    if (!run.value().exited || run.value().code != 0)
        throw std::runtime_error(program.string() + " failed (status " +
                                 std::to_string(run.value().code) + "):\n" +
                                 run.value().stdout_bytes);
}

void run_suite_here(unsigned threads) {
    const std::vector<std::string> arguments = {"--threads", std::to_string(threads)};
    std::ostringstream out, err;
    if (runner::run(checks::check_table(), arguments, out, err) != runner::kExitSuccess)
        throw std::runtime_error("the suite failed in this process:\n" + out.str() + err.str());
}

struct Pair {
    std::vector<double> suite, baseline;
};

// Times both, in the order the round calls for.
void time_pair(Pair& pair, bool suite_first, const std::function<void()>& suite,
               const std::function<void()>& baseline, bool record) {
    double suite_time = 0, baseline_time = 0;
    if (suite_first) {
        suite_time = seconds_of(suite);
        baseline_time = seconds_of(baseline);
    } else {
        baseline_time = seconds_of(baseline);
        suite_time = seconds_of(suite);
    }
    if (record) {
        pair.suite.push_back(suite_time * 1e3);
        pair.baseline.push_back(baseline_time * 1e3);
    }
}

}  // namespace

std::vector<SuiteFigures> measure_suite(const SuiteBenchSetup& setup, std::ostream& progress) {
    // [0..1]: separate processes with 1 and 3 threads; [2..3]: in this process.
    std::array<Pair, 4> pairs;
    for (int round = 0; round <= setup.rounds; ++round) {
        const bool record = round > 0;  // round 0 warms caches up
        const bool suite_first = round % 2 == 0;
        for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
            const unsigned threads = kThreadCounts[t];
            const std::string count = std::to_string(threads);
            time_pair(
                pairs[t], suite_first,
                [&] {
                    run_program(setup.intake_checks, {"--threads", count});
                },
                [&] {
                    run_program(setup.baseline_program,
                                {count, setup.baseline.jex, setup.baseline.settings_json});
                },
                record);
            time_pair(
                pairs[2 + t], suite_first, [&] { run_suite_here(threads); },
                [&] { run_baseline_round(setup.baseline, threads); }, record);
        }
        if (record && (round % 10 == 0 || round == setup.rounds))
            progress << "  round " << round << " of " << setup.rounds << '\n' << std::flush;
    }

    std::vector<SuiteFigures> figures;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        figures.push_back({i < 2 ? "separate process" : "in this process", kThreadCounts[i % 2],
                           median(pairs[i].suite), median(pairs[i].baseline),
                           minimum(pairs[i].suite), minimum(pairs[i].baseline)});
    }
    return figures;
}

}  // namespace intake::bench
