#pragma once

// How every check judges a run of jex.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "checks/build_info.hpp"
#include "checks/start_hint.hpp"
#include "checks/tool_command.hpp"
#include "process/command.hpp"
#include "runner/check.hpp"
#include "runner/tool_run.hpp"

namespace intake::checks {

inline constexpr std::string_view kSpawnJex = "spawn jex";
inline constexpr std::string_view kScheduledMarker = "NEW-ALARM-SCHEDULED";
inline constexpr std::string_view kMangledWord = "MSYS-mangled";
inline constexpr std::string_view kInvalidWord = "NEW-ALARM-INVALID";

// Exact, case-sensitive search in decoded text; no trimming, no regard for lines.
inline bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

// A stream's text for a message: decoded, and where the output limit cut it, its start, a line
// saying how many bytes were left out, then its end. The bytes are taken over.
inline std::string stderr_text_of(process::RunOutcome& outcome) {
    return process::stream_text(std::move(outcome.stderr_bytes), outcome.stderr_summary);
}
inline std::string stdout_text_of(process::RunOutcome& outcome) {
    return process::stream_text(std::move(outcome.stdout_bytes), outcome.stdout_summary);
}

// Runs jex to its end and records the run for the reports. A run that fails ends the check with
// "spawn jex: " and the error; once jex had started (it was cut off at the time limit, held its
// streams open, or an interrupt came) " stdout=" and " stderr=" follow, with what it had written
// until then.
inline process::RunOutcome run_tool(const process::Command& command,
                                    std::source_location where = std::source_location::current()) {
    Result<process::Running> started = command.start();
    if (!started) {
        const Error error = start_error_naming_program(command, started.error());
        runner::record_failed_run(command, error, {}, {},
                                  start_hint(command.program(), started.error(),
                                             wrapper_variable_name(build_info::kTargetTriple)));
        runner::fail(std::string(kSpawnJex) + ": " + error.debug(), where);
    }
    process::Running& running = started.value();
    Result<process::RunOutcome> outcome = running.wait();
    if (!outcome) {
        process::WrittenOutput written = running.take_written();
        std::string stdout_text =
            process::stream_text(std::move(written.stdout_bytes), written.stdout_summary);
        std::string stderr_text =
            process::stream_text(std::move(written.stderr_bytes), written.stderr_summary);
        std::string message = std::string(kSpawnJex) + ": " + outcome.error().debug() +
                              " stdout=" + stdout_text + " stderr=" + stderr_text;
        runner::record_failed_run(command, outcome.error(), std::move(stdout_text),
                                  std::move(stderr_text));
        runner::fail(std::move(message), where);
    }
    runner::record_run(command, outcome.value());
    return std::move(outcome).value();
}

}  // namespace intake::checks
