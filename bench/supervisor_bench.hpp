#pragma once

// What holding one run costs on Linux: a program started and ended through a supervisor of its
// run's own (process::SupervisedTool, as every run of the suite is), against the same program
// started with posix_spawn and reaped with waitpid, in pairs.

#include <cstdint>
#include <filesystem>

namespace intake::bench {

struct SupervisorFigures {
    std::uint64_t image_bytes = 0;  // the supervisor program the suite carries inside itself
    double plain_wall_ms = 0;       // medians of the plain runs
    double plain_cpu_ms = 0;
    double extra_wall_ms = 0;  // medians of held minus plain, pair by pair
    double extra_cpu_ms = 0;
};

// One warm-up pair, then `pairs` timed ones; which of the two goes first alternates. The program
// runs without arguments, its standard streams on /dev/null. Throws std::runtime_error when a run
// fails.
SupervisorFigures measure_supervisor(const std::filesystem::path& program, int pairs);

}  // namespace intake::bench
