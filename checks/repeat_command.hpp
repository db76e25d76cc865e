#pragma once

// A recorded program run written as one shell command line that repeats it by hand.

#include <string>
#include <string_view>

#include "checks/context_fields.hpp"
#include "runner/shell_command.hpp"

namespace intake::checks {

enum class ShellForm {
    Posix,    // sh, bash, zsh
    GitBash,  // Git Bash on Windows: MSYS path conversion turned off for the command
};

// The program and its arguments, each quoted.
std::string shell_words(const ToolRun& run);

// The whole run: the standard-input text piped in with printf (or standard input from
// /dev/null), the environment overrides as assignments, the program and its arguments.
std::string repeat_command(const ToolRun& run, ShellForm form);

// repeat_command() for the shell users of this platform run: Git Bash on Windows.
std::string repeat_command_here(const ToolRun& run);

// repeat_command_here() after a change into the folder the run had, so that it can be pasted
// from anywhere: "cd '/the/folder' && ...".
std::string command_from_folder(const ToolRun& run);

}  // namespace intake::checks
