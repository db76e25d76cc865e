#pragma once

// The suite's side of what the supervisor names as a run ends (left_running.linux.h): one
// SUPERVISOR_LEFT_RUNNING report read back into a LeftProcess.

#include <optional>
#include <string_view>

#include "process/left_running.hpp"

namespace intake::process {

// What follows a SUPERVISOR_LEFT_RUNNING record, `value` bytes of it; none when they do not
// hold what the record says.
std::optional<LeftProcess> left_process_from_report(std::string_view follows);

// A command line as /proc/<pid>/cmdline holds it (each word ended by a NUL, the last one's
// perhaps cut off) as a shell would read it back: words that hold anything but letters, digits
// and a few safe marks are quoted.
std::string command_line_text(std::string_view cmdline);

}  // namespace intake::process
