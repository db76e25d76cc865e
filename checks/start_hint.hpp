#pragma once

// Why a program may have failed to start when the system's error does not say. On POSIX systems:
// a script whose interpreter line names nothing there (often because the file has CRLF line
// ends), a script without an interpreter line, a file without execute permission. On Windows: a
// script, with the setting that starts it (node, py, powershell; for npm's shell script, the
// batch file beside it), or why cmd.exe refused what a batch file was to get.

#include <string>
#include <string_view>

#include "base/errors/error.hpp"
#include "base/this_process/descriptor_gate.hpp"

namespace intake::checks {

// A one-line hint for a program (a path) whose start failed with `error`; empty when there is
// nothing to add. `wrapper_variable` names the variable that runs the tool under another program.
// Where the program's first bytes are read (POSIX), the descriptor is admitted at `descriptors`.
std::string start_hint(std::string_view program, const Error& error,
                       std::string_view wrapper_variable,
                       this_process::DescriptorGate& descriptors);

}  // namespace intake::checks
