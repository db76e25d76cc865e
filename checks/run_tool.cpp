#include "checks/run_tool.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "checks/build_info.hpp"
#include "checks/context_fields.hpp"
#include "checks/start_hint.hpp"
#include "checks/tool_lookup.hpp"
#include "runner/settings.hpp"

namespace intake::checks {
namespace {

ToolRun tool_run_of(const process::RunDescription& tool) {
    std::error_code ignored;
    return {
        .program = tool.program,
        .arguments = tool.arguments,
        .env_overrides = tool.environment,
        .stdin_text = tool.stdin_text,
        // The command sets no folder: the tool runs in the suite's own.
        .directory = text::path_to_utf8(std::filesystem::current_path(ignored)),
        .status = std::nullopt,
        .stdout_text = {},
        .stderr_text = {},
        .confined_to = tool.confine_to,
    };
}

bool contains_ignoring_case(std::string_view text, std::string_view marker) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), marker.begin(), marker.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Each stream as text, as decoded once for the report and the judgement alike.
void take_streams(ToolRun& recorded, process::WrittenOutput& written) {
    recorded.stdout_text =
        process::stream_text(std::move(written.stdout_bytes), written.stdout_summary);
    recorded.stderr_text =
        process::stream_text(std::move(written.stderr_bytes), written.stderr_summary);
}

// Beside the message, which stays as it is: the limit in force, where it came from, and how to
// change it.
std::string time_limit_hint(const runner::Settings& settings) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(settings.run_time_limit).count();
    std::string from;
    switch (settings.run_time_limit_source) {
        case runner::TimeLimitSource::Default:
            from = "the default";
            break;
        case runner::TimeLimitSource::Variable:
            from = "from " + std::string(runner::kRunTimeoutVariable);
            break;
        case runner::TimeLimitSource::Option:
            from = "from --timeout";
            break;
    }
    return "the time limit of a run of jex is " + std::to_string(seconds) + " s (" + from +
           "); to give it more, use --timeout SECONDS or " + runner::kRunTimeoutVariable +
           " (0: no limit)";
}

}  // namespace

JudgedRun run_tool(const process::RunDescription& tool, std::source_location where) {
    ToolRun recorded = tool_run_of(tool);
    runner::Settings settings = runner::current_settings();
    const std::optional<process::RunServices> services =
        settings.process != nullptr ? process::run_services(*settings.process) : std::nullopt;
    if (!services) {
        runner::end_check(runner::Ending::Fault,
                          std::string(kSpawnJex) +
                              ": this process was not prepared to run programs (no check runner "
                              "runs this check)",
                          {}, where);
    }
    process::RunResult result = process::run(tool, *services);
    if (result.ending == process::RunResult::Ending::NotStarted) {
        const Error& error = *result.error;
        FailureDetails details;
        // The system's own answer to starting a program that is not there names no program:
        // under a wrapper it would pass for jex.
        if (error.kind() == ErrorKind::NotFound && error.os_code())
            details.path = tool.program;
        details.hint =
            start_hint(tool.program, error, wrapper_variable_name(build_info::kTargetTriple),
                       services->descriptors);
        record_run(recorded);
        runner::end_check(runner::Ending::Spawn, std::string(kSpawnJex) + ": " + error.debug(),
                          failure_fields(std::move(details)), where);
    }
    take_streams(recorded, result);
    // The program may have ended by itself while what it started held its streams open.
    recorded.status = result.status;
    if (result.ending == process::RunResult::Ending::CutOff) {
        std::string message = std::string(kSpawnJex) + ": " + result.error->debug() +
                              " stdout=" + recorded.stdout_text + " stderr=" + recorded.stderr_text;
        FailureDetails cut_off;
        if (result.error->kind() == ErrorKind::TimedOut)
            cut_off.hint = time_limit_hint(settings);
        record_run(recorded);
        attach_left_running(result.left_running);
        runner::end_check(runner::Ending::Spawn, std::move(message),
                          failure_fields(std::move(cut_off)), where);
    }
    record_run(recorded);
    attach_left_running(result.left_running);
    return {
        .status = *result.status,
        .stdout_summary = result.stdout_summary,
        .stderr_summary = result.stderr_summary,
        .stdout_text = std::move(recorded.stdout_text),
        .stderr_text = std::move(recorded.stderr_text),
        .left_running = std::move(result.left_running),
    };
}

void expect_nothing_left_running(const JudgedRun& run, std::source_location where) {
    if (!run.left_running.empty() && runner::current_settings().fail_on_left_running)
        runner::fail(left_running_message(run.left_running), {}, where);
}

void fail_without_markers(std::string message, const JudgedRun& run,
                          std::initializer_list<std::string_view> markers,
                          std::source_location where) {
    FailureDetails details;
    for (const std::string_view marker : markers) {
        std::string note = text::debug_quoted(marker) + " was sought on stderr and not found";
        if (run.stdout_summary.saw(marker)) {
            note += "; stdout holds it";
        } else if (contains_ignoring_case(run.stderr_text, marker)) {
            note += "; stderr holds it in another letter case";
        } else if (contains_ignoring_case(run.stdout_text, marker)) {
            note += "; stdout holds it in another letter case";
        }
        details.notes.push_back(std::move(note));
    }
    runner::fail(std::move(message), failure_fields(std::move(details)), where);
}

JudgedRun run_tool(process::RunDescription tool, ToolRequest request, std::source_location where) {
    tool.arguments.insert(tool.arguments.end(), std::make_move_iterator(request.arguments.begin()),
                          std::make_move_iterator(request.arguments.end()));
    if (request.stdin_text)
        tool.stdin_text = std::move(request.stdin_text);
    tool.markers.insert(tool.markers.end(), std::make_move_iterator(request.markers.begin()),
                        std::make_move_iterator(request.markers.end()));
    return run_tool(tool, where);
}

}  // namespace intake::checks
