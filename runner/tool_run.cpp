/*
 * Stores what a check did in the context that current_check() gives. record_run() and
 * record_failed_run() both start from run_of(), add how the run ended and hand the result to
 * record_tool_run(), which replaces any earlier record. Kept homes add up instead. Outside a check
 * the recording functions do nothing.
 */
#include "runner/tool_run.hpp"

#include "runner/check_context.hpp"

namespace intake::runner {

void record_tool_run(ToolRun run) {
    if (CheckContext* const check = current_check(); check != nullptr)
        check->tool_run = std::move(run);
}

namespace {

// Leaves the ending blank: the caller fills in either the status or the error.
ToolRun run_of(const process::Command& command) {
    return ToolRun{
        .program = command.program(),
        .arguments = command.arguments(),
        .env_overrides = command.env_overrides(),
        .stdin_text = command.stdin_text(),
        .status = std::nullopt,
        .error = {},
        .stdout_text = {},
        .stderr_text = {},
    };
}

}  // namespace

void record_run(const process::Command& command, const process::RunOutcome& outcome) {
    // Leaves before the command is copied and the output decoded, since the record would be
    // dropped anyway.
    if (current_check() == nullptr)
        return;
    ToolRun run = run_of(command);
    run.status = outcome.status;
    run.stdout_text = process::stream_text(outcome.stdout_bytes, outcome.stdout_summary);
    run.stderr_text = process::stream_text(outcome.stderr_bytes, outcome.stderr_summary);
    for (const std::string& marker : command.markers()) {
        // A marker seen on both streams is not listed, because it did appear where it is sought.
        if (outcome.stdout_summary.saw(marker) && !outcome.stderr_summary.saw(marker))
            run.markers_on_stdout_only.push_back(marker);
    }
    record_tool_run(std::move(run));
}

void record_failed_run(const process::Command& command, const Error& error, std::string stdout_text,
                       std::string stderr_text, std::string start_hint) {
    if (current_check() == nullptr)
        return;
    ToolRun run = run_of(command);
    // The status stays empty, which tells this run from one that ended by itself or was ended with
    // an outcome.
    run.error = error.debug();
    run.stdout_text = std::move(stdout_text);
    run.stderr_text = std::move(stderr_text);
    run.start_hint = std::move(start_hint);
    record_tool_run(std::move(run));
}

bool keep_failed_homes() {
    const CheckContext* const check = current_check();
    return check != nullptr && check->keep_failed_homes;
}

void record_kept_home(std::filesystem::path home) {
    if (CheckContext* const check = current_check(); check != nullptr)
        check->kept_homes.push_back(std::move(home));
}

}  // namespace intake::runner
