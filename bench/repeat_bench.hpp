#pragma once

// The suite's --repeat against the floor doing the same rounds: `intake-checks --repeat N
// --threads 1` and `intake-bench-floor 1 ... N`, each a process of its own, in alternation; and
// the suite's peak memory at two round counts, which should not grow with them.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/suite_bench.hpp"

namespace intake::bench {

struct RepeatFigures {
    int rounds = 0;
    ProgramFigures suite;
    ProgramFigures plain_floor;
    Ratios paired_ratio;  // the suite over the floor within each sample, median
};

// One warm-up pair, then `samples` timed pairs, the order swapped every other pair. Throws
// std::runtime_error when a run fails.
RepeatFigures measure_repeat(const SuiteBenchSetup& setup, int rounds, int samples,
                             std::ostream& progress);

struct RepeatPeak {
    int rounds = 0;
    std::uint64_t suite_peak_bytes = 0;     // the suite's own peak resident set (VmHWM)
    std::uint64_t measurer_peak_bytes = 0;  // the measuring process's
};

// The suite's own peak resident set over `rounds` rounds, read from /proc by a fresh process
// (this program started again) that starts it.
RepeatPeak measure_repeat_peak(const std::filesystem::path& self,
                               const std::filesystem::path& suite, const std::string& jex,
                               int rounds);

// The measuring mode: SUITE JEX ROUNDS after the option; prints the two peaks in bytes.
int repeat_peak_child_main(std::span<const std::string> arguments);

inline constexpr std::string_view kRepeatPeakChildOption = "--repeat-peak-child";

}  // namespace intake::bench
