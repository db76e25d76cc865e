#include "runner/tool_run.hpp"

#include "runner/check_record.hpp"

namespace intake::runner {

namespace {

// The running check's record; null outside a check.
thread_local CheckRecord* t_record = nullptr;

}  // namespace

CheckRecordScope::CheckRecordScope(CheckRecord& record) : previous_(t_record) {
    t_record = &record;
}

CheckRecordScope::~CheckRecordScope() {
    t_record = previous_;
}

void record_tool_run(ToolRun run) {
    if (t_record != nullptr)
        t_record->tool_run = std::move(run);
}

Result<process::RunOutcome> run_recorded(const process::Command& command) {
    Result<process::RunOutcome> outcome = command.run();
    if (t_record == nullptr)
        return outcome;
    ToolRun run{
        .program = command.program(),
        .arguments = command.arguments(),
        .env_overrides = command.env_overrides(),
        .stdin_text = command.stdin_text(),
        .status = std::nullopt,
        .error = {},
        .stdout_text = {},
        .stderr_text = {},
    };
    if (outcome) {
        const process::RunOutcome& ran = outcome.value();
        run.status = ran.status;
        run.stdout_text = process::stream_text(ran.stdout_bytes, ran.stdout_summary);
        run.stderr_text = process::stream_text(ran.stderr_bytes, ran.stderr_summary);
    } else {
        run.error = outcome.error().debug();
    }
    record_tool_run(std::move(run));
    return outcome;
}

bool keep_failed_homes() {
    return t_record != nullptr && t_record->keep_failed_homes;
}

void record_kept_home(std::filesystem::path home) {
    if (t_record != nullptr)
        t_record->kept_homes.push_back(std::move(home));
}

}  // namespace intake::runner
