#pragma once

// The whole suite against the floor programs doing the same three runs of jex, each a process of
// its own, alternating round by round.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace intake::bench {

struct SuiteBenchSetup {
    int rounds = 50;
    std::filesystem::path intake_checks;  // the built suite
    std::filesystem::path floor;          // intake-bench-floor
    std::string jex;                      // what the floor starts
    std::string settings_json;            // the content of .claude/settings.json
};

// Medians over the timed rounds, in ms.
struct ProgramFigures {
    double wall_ms = 0;
    double cpu_ms = 0;  // user and system time of the program and its descendants
};

struct Ratios {
    double wall = 0;
    double cpu = 0;
};

struct SuiteFigures {
    unsigned threads = 1;
    ProgramFigures suite;
    ProgramFigures plain_floor;
    // The medians of the suite's time over the plain floor's within each round: steadier than
    // the ratio of the medians on a machine whose speed drifts while it is measured.
    Ratios paired_ratio;
    std::optional<ProgramFigures> held_floor;  // none when runs cannot be held here
};

struct SuiteMeasurement {
    std::vector<SuiteFigures> figures;   // 1 thread, then 3
    std::string held_floor_unavailable;  // why, when the held floor could not run
};

// One warm-up round, then `rounds` timed ones. Each round times, with 1 and with 3 threads,
// `intake-checks --threads N`, the plain floor and the held floor, one after another; the order
// is reversed every other round. Throws std::runtime_error when a run fails.
SuiteMeasurement measure_suite(const SuiteBenchSetup& setup, std::ostream& progress);

}  // namespace intake::bench
