#pragma once

// What a check tells the runner about its work, beyond passing or failing: the program run it
// judged, and the isolated homes kept for inspection. The check records them on its own thread
// while it runs; the runner hands them to the reporters with the check's end.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "process/command.hpp"

namespace intake::runner {

// One run of a program, enough to show it and to run it again by hand.
struct ToolRun {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> env_overrides;
    std::optional<std::string> stdin_text;
    std::optional<process::ExitStatus> status;  // none when the run gave an error instead
    std::string error;                          // that error's debug form
    std::string stdout_text;                    // decoded and bounded as in a check's messages
    std::string stderr_text;
    // Markers the command watched for that the program wrote on standard output only, though
    // they are sought on standard error.
    std::vector<std::string> markers_on_stdout_only{};
    // When the program could not start: a likely cause the error does not tell, or empty.
    std::string start_hint{};
};

// Records a run for the running check; the last run recorded is the one reported. Outside a
// check nothing is recorded.
void record_tool_run(ToolRun run);

// Records for the running check a run of `command` that ended as `outcome` says.
void record_run(const process::Command& command, const process::RunOutcome& outcome);

// Records a run of `command` that gave `error` instead of an outcome, with what the program had
// written until then (decoded and bounded; empty when it never started) and, when it could not
// start, a hint at why.
void record_failed_run(const process::Command& command, const Error& error, std::string stdout_text,
                       std::string stderr_text, std::string start_hint = {});

// Whether the running check keeps its isolated home when it fails (--keep-homes).
bool keep_failed_homes();

// Records a home the running check kept; the report names it with the command that repeats
// the check's recorded run.
void record_kept_home(std::filesystem::path home);

}  // namespace intake::runner
