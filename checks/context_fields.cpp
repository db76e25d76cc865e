#include "checks/context_fields.hpp"

#include <algorithm>

#include "base/text/path_text.hpp"
#include "checks/repeat_command.hpp"
#include "process/bounded_output.hpp"
#include "runner/check_outcome.hpp"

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

// "stdin", "stdin and stderr", "stdin, stdout and stderr".
std::string listed(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

std::string left_process_note(const process::LeftProcess& left) {
    std::string note = "jex left process " + std::to_string(left.pid) +
                       " running, killed as the run ended: " + left.program;
    if (left.program_is_name)
        note += " (its name: its file could not be seen)";
    if (left.command_line) {
        note += left.command_line_cut ? ", command line (its start only): " : ", command line: ";
        note += left.command_line->empty() ? "(empty)" : *left.command_line;
    } else {
        note += ", command line not shown";
        if (!left.command_line_unseen.empty())
            note += " (" + left.command_line_unseen + ")";
    }
    if (left.held) {
        std::vector<std::string_view> held;
        if (left.held->input)
            held.push_back("stdin");
        if (left.held->output)
            held.push_back("stdout");
        if (left.held->errors)
            held.push_back("stderr");
        note +=
            held.empty() ? "; it held none of jex's streams" : "; it held jex's " + listed(held);
    } else if (!left.held_unseen.empty()) {
        note += "; whether it held jex's streams could not be seen: " + left.held_unseen;
    }
    return note;
}

std::string processes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " process" : " processes");
}

// What a process is called in a list: its file's name.
std::string short_name(const process::LeftProcess& left) {
    if (left.program_is_name)
        return left.program;
    const std::size_t slash = left.program.find_last_of("/\\");
    return slash == std::string::npos ? left.program : left.program.substr(slash + 1);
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

void attach_left_running(const process::LeftRunning& left) {
    const auto attach_note = [](std::string text) {
        runner::attach({.key = "note",
                        .value = std::move(text),
                        .kind = runner::FieldKind::Note,
                        .whatever_the_verdict = true});
    };
    for (const process::LeftProcess& process : left.named)
        attach_note(left_process_note(process));
    if (left.unnamed > 0) {
        attach_note("jex left " + std::string(left.unnamed_at_least ? "at least " : "") +
                    std::to_string(left.unnamed) + " more " +
                    (left.unnamed == 1 ? "process" : "processes") +
                    " running, not named here; all were killed");
    }
}

std::string left_running_message(const process::LeftRunning& left) {
    std::string named;
    for (const process::LeftProcess& process : left.named)
        named += (named.empty() ? "" : ", ") + std::to_string(process.pid) + " (" +
                 short_name(process) + ")";
    if (left.unnamed > 0)
        named += " and " + std::string(left.unnamed_at_least ? "at least " : "") +
                 std::to_string(left.unnamed) + " more";
    return "jex left " + std::string(left.unnamed_at_least ? "at least " : "") +
           processes(left.count()) + " running when its run ended: " + named + "; " +
           (left.count() == 1 ? "it was" : "they were") +
           " killed. jex should wait for what it starts before it exits, or not start it (a "
           "daemon it needs is started apart from a run); to let such runs pass, run the suite "
           "with --leftovers note";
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
