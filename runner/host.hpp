#pragma once

// What the runner needs of the system it runs on: repairs at start-up, how the standard streams
// behave, the names of threads, and facts about the machine. One implementation per platform
// (host.posix.cpp, host.windows.cpp), with the cutting of a thread name shared (host.cpp).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/result.hpp"

namespace intake::runner {

// -- At start-up: puts back what the process's starter may have taken away and the checks rely
// on. Called at the very start, before any file is opened and before any thread starts.

// Opens the null device onto each of the standard descriptors 0 to 2 that is closed, so that no
// file or pipe the process opens later takes its place and has the report written into it.
// Nothing to do on Windows, where a missing standard handle is never reused.
Result<void> fill_closed_standard_streams();

// Gives the child-exit signal its default handling: started with it ignored, the system would
// reap every child itself and no run could learn how its program ended. Nothing to do on
// Windows.
Result<void> restore_child_exit_reports();

// -- The standard streams.

// Makes standard output and standard error take bytes as they are, so that every line ends in
// "\n" and a tool's own "\r\n" is shown as it wrote it, on every platform. Call it before
// anything is written to them.
Result<void> write_standard_streams_unchanged();

// Whether the process's standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// -- The current thread's name, as debuggers and process listings show it.

// The longest name, in bytes, the system keeps; longer names are cut to it, never mid-character.
std::size_t thread_name_limit();

// The name as far as the system takes it: up to a NUL byte, then cut to `limit` bytes without
// splitting a UTF-8 character. Shared by the platform files.
std::string name_within_limit(std::string_view name, std::size_t limit);

// Names the current thread `name` (UTF-8), cut to thread_name_limit().
Result<void> set_current_thread_name(std::string_view name);

// -- The machine.

// How many CPUs this process may run on (its affinity), 1 when that cannot be read.
unsigned available_parallelism();

// The machine's name; "localhost" when the system does not say.
std::string host_name();

// Whether a command to repeat a run by hand is written for Git Bash (MSYS) rather than a
// POSIX shell.
bool repeat_commands_for_git_bash();

}  // namespace intake::runner
