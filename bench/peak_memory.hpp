#pragma once

// Peak memory of a run of a tool that floods its output, collected by process::run() and, in
// some variants, decoded afterwards as the checks decode it. Each variant is measured in a fresh
// process of its own (this program started again), so nothing of an earlier one counts.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace intake::bench {

enum class Decoding { None, Stderr, Both };

struct FloodVariant {
    std::string_view name;
    int stdout_share;  // of the total, in percent
    bool ill_formed;   // the flood holds ill-formed UTF-8
    Decoding decoding;
};

std::span<const FloodVariant> flood_variants();

struct PeakFigures {
    std::uint64_t output_bytes = 0;  // both streams together
    std::uint64_t start_bytes = 0;   // the measuring process's peak before the run
    std::uint64_t peak_bytes = 0;    // its peak once the run and the decoding are done
};

// Starts `self` in its measuring mode for the variant, against the flooding program.
PeakFigures measure_peak(const std::filesystem::path& self, const std::filesystem::path& flood,
                         std::size_t variant, std::uint64_t total_bytes);

// The measuring mode: its arguments are those measure_peak passes after the mode's option. Runs
// the flood, decodes as the variant says while keeping the raw bytes, prints its peak before the
// run and its peak after it on standard output and returns the exit status.
int peak_child_main(std::span<const std::string> arguments);

inline constexpr std::string_view kPeakChildOption = "--peak-child";

}  // namespace intake::bench
