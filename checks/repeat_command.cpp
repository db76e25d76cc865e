#include "checks/repeat_command.hpp"

#include <algorithm>

#include "runner/host.hpp"
#include "runner/shell_command.hpp"

namespace intake::checks {

using runner::shell_quoted;

namespace {

// Whether `name=value` before a command sets the variable: a name of letters, digits and '_'
// that does not start with a digit.
bool is_assignable_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace

std::string shell_words(const ToolRun& run) {
    std::string words = shell_quoted(run.program);
    for (const std::string& argument : run.arguments)
        words += " " + shell_quoted(argument);
    return words;
}

std::string repeat_command(const ToolRun& run, ShellForm form) {
    std::string command;
    if (run.stdin_text)
        command += "printf '%s' " + shell_quoted(*run.stdin_text) + " | ";
    if (form == ShellForm::GitBash)
        command += "MSYS_NO_PATHCONV=1 MSYS2_ARG_CONV_EXCL='*' ";

    const bool assignments =
        std::all_of(run.env_overrides.begin(), run.env_overrides.end(),
                    [](const auto& variable) { return is_assignable_name(variable.first); });
    // A name the shell cannot assign still reaches the program through env(1).
    if (!assignments && !run.env_overrides.empty())
        command += "env ";
    for (const auto& [name, value] : run.env_overrides) {
        command +=
            assignments ? name + "=" + shell_quoted(value) : shell_quoted(name + "=" + value);
        command += ' ';
    }
    command += shell_words(run);
    if (!run.stdin_text)
        command += " </dev/null";
    return command;
}

std::string repeat_command_here(const ToolRun& run) {
    return repeat_command(
        run, runner::repeat_commands_for_git_bash() ? ShellForm::GitBash : ShellForm::Posix);
}

std::string command_from_folder(const ToolRun& run) {
    if (run.directory.empty())
        return repeat_command_here(run);
    return "cd " + shell_quoted(run.directory) + " && " + repeat_command_here(run);
}

}  // namespace intake::checks
