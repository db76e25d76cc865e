#pragma once

// The whole suite, three checks at a time, against a tool that floods both its streams without
// end until the run's time limit: how much memory the suite takes and how soon after the limit
// it ends. Each measurement runs in a fresh process of its own (this program started again),
// whose children's peak is then the suite's.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace intake::bench {

struct FloodSuiteFigures {
    int limit_seconds = 0;
    double elapsed_seconds = 0;    // from the suite's start to its end
    std::uint64_t peak_bytes = 0;  // the suite's peak resident set
};

FloodSuiteFigures measure_flood_suite(const std::filesystem::path& self,
                                      const std::filesystem::path& suite,
                                      const std::filesystem::path& flood, int limit_seconds);

// The measuring mode: SUITE FLOOD LIMIT after the option; prints the elapsed seconds and the
// peak in bytes.
int flood_suite_child_main(std::span<const std::string> arguments);

inline constexpr std::string_view kFloodSuiteChildOption = "--flood-suite-child";

}  // namespace intake::bench
