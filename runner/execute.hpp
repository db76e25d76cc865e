#pragma once

// Runs one check on the calling thread and turns whatever happens into an outcome.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/report.hpp"
#include "runner/tool_run.hpp"

namespace intake::runner {

struct CheckOutcome {
    Outcome outcome = Outcome::Passed;  // Passed or Failed; Ignored or NotRun for an unrun one
    std::string message{};
    std::string location{};
    std::string output{};  // everything the check wrote to check_output()
    std::chrono::nanoseconds time{};
    bool setup_failure = false;
    std::optional<ToolRun> tool_run{};
    std::vector<std::filesystem::path> kept_homes{};
};

struct CheckSettings {
    bool keep_failed_homes = false;
};

// Nothing the check throws leaves this function. A should_fail entry passes only by failing
// with its expected text in the message.
CheckOutcome execute_check(const CheckEntry& entry, const CheckSettings& settings = {});

}  // namespace intake::runner
