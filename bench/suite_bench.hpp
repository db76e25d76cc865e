#pragma once

// The whole suite against our jex beside the baseline, alternating round by round.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bench/baseline.hpp"

namespace intake::bench {

struct SuiteBenchSetup {
    int rounds = 50;
    std::filesystem::path intake_checks;     // the built suite
    std::filesystem::path baseline_program;  // intake-bench-baseline
    BaselineSetup baseline;
};

struct SuiteFigures {
    std::string how;  // "separate process" or "in this process"
    unsigned threads = 1;
    double suite_median_ms = 0;
    double baseline_median_ms = 0;
    double suite_min_ms = 0;
    double baseline_min_ms = 0;
};

// One warm-up round, then `rounds` timed ones. Each round times, with 1 and with 3 threads: the
// intake-checks program against the baseline program, and the suite's table run by the runner in
// this process against the baseline in this process. Who goes first alternates between rounds.
// Throws std::runtime_error when a run fails.
std::vector<SuiteFigures> measure_suite(const SuiteBenchSetup& setup, std::ostream& progress);

}  // namespace intake::bench
