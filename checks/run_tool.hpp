#pragma once

// How every check runs jex and judges what it wrote.

#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "process/command.hpp"
#include "runner/check.hpp"

namespace intake::checks {

inline constexpr std::string_view kSpawnJex = "spawn jex";
inline constexpr std::string_view kScheduledMarker = "NEW-ALARM-SCHEDULED";
inline constexpr std::string_view kMangledWord = "MSYS-mangled";
inline constexpr std::string_view kInvalidWord = "NEW-ALARM-INVALID";

// What a run of jex gave: its exit status, whether each marker was seen on each stream, and the
// texts of both streams as messages show them (decoded, and bounded by the output limit).
struct JudgedRun {
    process::ExitStatus status;
    process::StreamSummary stdout_summary;
    process::StreamSummary stderr_summary;
    std::string stdout_text;
    std::string stderr_text;
    // What jex left running as its run ended (killed since).
    process::LeftRunning left_running;
};

// Runs jex to its end and records the run for the reports. A run that fails ends the check with
// "spawn jex: " and the error; once jex had started (it was cut off at the time limit, held its
// streams open, or an interrupt came) " stdout=" and " stderr=" follow, with what it had written
// until then. Either way each process the run left running gets a note.
JudgedRun run_tool(const process::RunDescription& tool,
                   std::source_location where = std::source_location::current());

// What a check asks of jex beyond what tool_command() gives every run.
struct ToolRequest {
    std::vector<std::string> arguments;  // after the tool's own leading ones
    std::optional<std::string> stdin_text{};
    std::vector<std::string> markers{};
};

// run_tool() with `tool` as `request` completes it.
JudgedRun run_tool(process::RunDescription tool, ToolRequest request,
                   std::source_location where = std::source_location::current());

// With --leftovers fail, ends the check with a message naming what the run left running, when
// it left anything; a check calls it after its own expectations.
void expect_nothing_left_running(const JudgedRun& run,
                                 std::source_location where = std::source_location::current());

// Ends the check with `message`, and a note for each marker saying where it was sought and what
// the streams hold instead: the marker on the other stream, or in another letter case.
[[noreturn]] void fail_without_markers(
    std::string message, const JudgedRun& run, std::initializer_list<std::string_view> markers,
    std::source_location where = std::source_location::current());

}  // namespace intake::checks
