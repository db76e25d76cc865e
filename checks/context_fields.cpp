#include "checks/context_fields.hpp"

#include <algorithm>

#include "checks/repeat_command.hpp"
#include "process/bounded_output.hpp"
#include "runner/check_outcome.hpp"
#include "text/path_text.hpp"

namespace intake::checks {

namespace {

constexpr std::string_view kCommandKey = "command";

// The runner reads the output limit without knowing the runs' code; both defaults agree.
static_assert(runner::kDefaultOutputLimit == process::kDefaultOutputLimit);

std::string ending_text(const ToolRun& run) {
    if (!run.status)
        return "none";
    if (const auto code = run.status->code())
        return "exit code " + std::to_string(*code);
    return "ended by " + run.status->debug();
}

// Whether the command the running check recorded names `path`: as a variable's value or inside
// an argument, the path is written as the shell reads it back.
bool recorded_command_names(const std::string& path) noexcept {
    const runner::RunningCheck* const check = runner::running_check();
    if (check == nullptr)
        return false;
    try {
        const std::string written = runner::shell_quoted(path);
        const runner::ContextFields& fields = check->outcome().fields;
        return std::any_of(fields.begin(), fields.end(), [&](const runner::ContextField& field) {
            return field.key == kCommandKey && field.value.find(written) != std::string::npos;
        });
    } catch (...) {
        return false;  // out of memory: the remark is left out
    }
}

}  // namespace

runner::ContextFields run_fields(const ToolRun& run) {
    runner::ContextField status{
        .key = "exit_status", .label = "exit status", .value = ending_text(run)};
    if (run.status && run.status->code())
        status.numbers.emplace_back("exit_code", std::int64_t{*run.status->code()});
    runner::ContextFields fields;
    fields.push_back({.key = std::string(kCommandKey), .value = command_from_folder(run)});
    // The command repeats the run unconfined: this says what it was not given.
    if (run.confined_to) {
        fields.push_back({.key = "confined_to", .label = "confined to", .value = *run.confined_to});
    }
    fields.push_back(std::move(status));
    fields.push_back(
        {.key = "stdout", .value = run.stdout_text, .kind = runner::FieldKind::Stdout});
    fields.push_back(
        {.key = "stderr", .value = run.stderr_text, .kind = runner::FieldKind::Stderr});
    return fields;
}

runner::ContextFields failure_fields(FailureDetails details) {
    runner::ContextFields fields;
    fields.push_back({.key = "path", .value = std::move(details.path)});
    fields.push_back({.key = "hint", .value = std::move(details.hint)});
    for (std::string& note : details.notes)
        fields.push_back(
            {.key = "note", .value = std::move(note), .kind = runner::FieldKind::Note});
    return fields;
}

void record_run(const ToolRun& run) {
    runner::attach_replacing(run_fields(run));
}

void attach_kept_home(const std::filesystem::path& home) noexcept {
    try {
        runner::attach({.key = "kept_home",
                        .label = "kept home",
                        .value = text::path_to_utf8(home),
                        .whatever_the_verdict = true});
    } catch (...) {
        // Out of memory: the report then only lacks the home's name.
    }
}

void attach_removed_home(const std::filesystem::path& home) noexcept {
    try {
        const std::string path = text::path_to_utf8(home);
        if (!recorded_command_names(path))
            return;
        runner::attach({.key = "note",
                        .value = "the isolated home the command names, " + path +
                                 ", was removed when the check ended: run the suite again with "
                                 "--keep-homes to keep the home of a failed check, and the "
                                 "command then runs as it is",
                        .kind = runner::FieldKind::Note});
    } catch (...) {
        // Out of memory: the report then only lacks the remark.
    }
}

}  // namespace intake::checks
