#pragma once

// What the runner asks the system about where it runs. One implementation per platform
// (host.posix.cpp, host.windows.cpp).

#include <string>

namespace intake::runner {

// Whether the process's standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// The machine's name; "localhost" when the system does not say.
std::string host_name();

// Whether a command to repeat a run by hand is written for Git Bash (MSYS) rather than a
// POSIX shell.
bool repeat_commands_for_git_bash();

}  // namespace intake::runner
