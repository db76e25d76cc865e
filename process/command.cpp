// Only portable code: the messages, the checks every start makes, and the one pump that drives a
// run through the platform primitives of running.hpp.

#include "process/command.hpp"

#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/interrupt/interrupt.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "base/text/seconds_text.hpp"
#include "base/this_process/broken_pipes.hpp"
#include "base/this_process/environment.hpp"
#include "process/command_platform.hpp"
#include "process/running.hpp"

namespace intake::process {

namespace {

// "11 (SIGSEGV)", or only the number when the signal has no usual name here.
std::string signal_text(int signal) {
    std::string text = std::to_string(signal);
    if (const std::string_view name = platform::signal_name(signal); !name.empty())
        text += " (" + std::string(name) + ")";
    return text;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ExitStatus::debug() const {
    if (code_)
        return "ExitStatus(ExitStatus(" + std::to_string(*code_) + "))";
    return "ExitStatus(ExitStatus(signal: " + signal_text(signal_) + "))";
}

namespace {

// What the run's buffers hold, taken out of them; nothing may still be filling them.
WrittenOutput take_collected(RunState& run) {
    WrittenOutput written;
    written.stdout_bytes = run.collected_stdout.take(written.stdout_summary);
    written.stderr_bytes = run.collected_stderr.take(written.stderr_summary);
    return written;
}

// Ends the run, whose answer is then `error` unless ending it failed.
Error end_with(RunState& run, Error error) {
    if (Result<void> ended = platform::end_run(run); !ended)
        return ended.error();
    return error;
}

// The one pump of every platform: it moves bytes until the program has ended and both its
// streams are at their end, and makes every decision about how a run ends. How the program
// ended, or why the run was cut off; either way the run has ended when it returns.
Result<ExitStatus> drive(RunState& run) {
    const interrupt::Watch& interrupts = run.services.interrupts;
    while (true) {
        Result<platform::RunSnapshot> now = platform::advance(run, run.deadline);
        if (!now)
            return end_with(run, now.error());
        const platform::RunSnapshot& seen = now.value();
        // A process that left the tree's group may still hold a stream, so the run ends here
        // rather than when the streams do.
        if (seen.interrupted)
            return end_with(run, interrupted_run(run.name, interrupts.signal_name()));
        if (seen.program_status && !seen.input_open && !seen.output_open) {
            // What the program started and that let go of its streams goes with the run. Once
            // the interrupt watch is gone, whether one came is the final word.
            const Result<void> ended = platform::end_run(run);
            if (run.interrupted.load())
                return interrupted_run(run.name, interrupts.signal_name());
            if (!ended)
                return ended.error();
            return *seen.program_status;
        }
        if (run.deadline && Clock::now() >= *run.deadline) {
            // Looked at before the kill, which would otherwise be all that shows: a program
            // that ended itself while something it started kept a stream open is told apart.
            if (seen.program_status) {
                run.program_status = seen.program_status;
                return end_with(
                    run, held_open_past_limit(run.name, *seen.program_status,
                                              seen.output_open ? "output" : "input", run.limit));
            }
            return end_with(run, time_limit_exceeded(run.limit));
        }
    }
}

}  // namespace

RunResult run(const RunDescription& description, const RunServices& services) {
    RunResult result;
    Result<platform::StartEnvironment> start = platform::prepare_start(description);
    if (!start) {
        result.error = start.error();
        return result;
    }
    // The program may stop reading its input, or its supervisor end, before all is written.
    if (Result<void> survived = this_process::survive_broken_pipes(); !survived) {
        result.error = survived.error();
        return result;
    }
    RunState run(description, services);
    // Checked again once the program runs, at once when an interrupt came in between.
    if (services.interrupts.requested()) {
        result.error = interrupted_before_start(run.name, services.interrupts.signal_name());
        return result;
    }
    if (Result<void> started = platform::start_run(description, start.value(), run); !started) {
        result.error = started.error();
        return result;
    }
    // The deadline counts from the start, so a program that never reads its input or never
    // exits is cut off all the same.
    if (run.limit.count() > 0)
        run.deadline = Clock::now() + run.limit;

    Result<ExitStatus> ended = drive(run);
    static_cast<WrittenOutput&>(result) = take_collected(run);
    if (!ended) {
        result.ending = RunResult::Ending::CutOff;
        result.status = run.program_status;
        result.error = ended.error();
        result.left_running = std::move(run.left_running);
        return result;
    }
    result.ending = RunResult::Ending::Exited;
    result.status = ended.value();
    result.left_running = std::move(run.left_running);
    return result;
}

Error time_limit_exceeded(std::chrono::milliseconds limit) {
    return Error::custom(ErrorKind::TimedOut,
                         "the run exceeded " + text::seconds_text(limit, text::Decimals::Shortest) +
                             " s and was killed");
}

std::string program_display_name(std::string_view program) {
    std::string name = text::path_to_utf8(text::path_from_utf8(program).filename());
    const std::string_view suffix = this_process::executable_suffix();
    if (!suffix.empty() && name.size() > suffix.size() && ends_with_ignoring_case(name, suffix))
        name.resize(name.size() - suffix.size());
    return name.empty() ? "the program" : name;
}

Error interrupted_before_start(std::string_view program, std::string_view signal) {
    return Error::custom(ErrorKind::Interrupted, "the run was interrupted by " +
                                                     std::string(signal) + " before " +
                                                     std::string(program) + " was started");
}

Error interrupted_run(std::string_view program, std::string_view signal) {
    return Error::custom(ErrorKind::Interrupted,
                         "the run was interrupted by " + std::string(signal) + "; " +
                             std::string(program) + " and everything it started were killed");
}

Error held_open_past_limit(std::string_view program, const ExitStatus& status,
                           std::string_view held, std::chrono::milliseconds limit) {
    std::string ended;
    if (const auto code = status.code()) {
        ended = "exited with code " + std::to_string(*code);
    } else {
        ended = "was ended by signal " + signal_text(status.signal().value_or(0));
    }
    const std::string name(program);
    return Error::custom(ErrorKind::TimedOut,
                         name + " " + ended + ", but a process it started still held its " +
                             std::string(held) + " open after " +
                             text::seconds_text(limit, text::Decimals::Shortest) +
                             " s, so everything " + name + " started was killed");
}

namespace platform {

namespace {

// Text that would be cut short at its first NUL byte on the way to the child.
std::optional<Error> check_no_nul(std::string_view what, std::string_view text) {
    if (text.find('\0') == std::string_view::npos)
        return std::nullopt;
    return Error::custom(
        ErrorKind::InvalidInput,
        std::string(what) + " " + text::debug_quoted(text) + " contains a NUL byte");
}

std::optional<Error> invalid_description(const RunDescription& description) {
    if (auto bad = check_no_nul("the program", description.program))
        return bad;
    for (const auto& argument : description.arguments) {
        if (auto bad = check_no_nul("the argument", argument))
            return bad;
    }
    for (const auto& [name, value] : description.environment) {
        if (name.empty() || name.find('=') != std::string::npos) {
            return Error::custom(ErrorKind::InvalidInput, "the environment variable name " +
                                                              text::debug_quoted(name) +
                                                              " is empty or contains '='");
        }
        if (auto bad = check_no_nul("the environment variable name", name))
            return bad;
        if (auto bad = check_no_nul("the environment variable value", value))
            return bad;
    }
    return std::nullopt;
}

}  // namespace

Result<StartEnvironment> prepare_start(const RunDescription& description) {
    if (auto bad = invalid_description(description))
        return *bad;
    StartEnvironment start;
    // The environment as it is at this moment, not as it was when the suite started.
    start.variables = merge_environment(this_process::environment_snapshot(),
                                        description.environment, same_variable_name);
    for (const auto& [name, value] : start.variables) {
        if (same_variable_name(name, "PATH"))
            start.path = value;
    }
    return start;
}

Variables merge_environment(const Variables& inherited, const Variables& overrides,
                            bool (*same_name)(std::string_view, std::string_view)) {
    // The override that decides a name: the last one given for it.
    const auto winner = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = overrides.size(); i-- > 0;) {
            if (same_name(overrides[i].first, name))
                return i;
        }
        return std::nullopt;
    };
    std::vector<bool> placed(overrides.size(), false);
    Variables merged;
    merged.reserve(inherited.size() + overrides.size());
    for (const auto& variable : inherited) {
        const auto index = winner(variable.first);
        if (!index) {
            merged.push_back(variable);
        } else if (!placed[*index]) {
            placed[*index] = true;
            merged.push_back(overrides[*index]);
        }
    }
    for (const auto& variable : overrides) {
        const std::size_t index = *winner(variable.first);
        if (placed[index])
            continue;
        placed[index] = true;
        merged.push_back(overrides[index]);
    }
    return merged;
}

}  // namespace platform
}  // namespace intake::process
