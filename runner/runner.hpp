#pragma once

// The check runner: selects checks from a table by the command line, runs each once on a thread
// of its own, reports, and gives the process's exit status.
//
//   checks [FILTER...] [--exact] [--skip FILTER]... [--list] [--format human|json]
//          [--threads N] [--help]
//
// Exit status: 0 when no selected check failed, 101 when one did, when the command line is
// rejected, or when the report cannot be written.

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "runner/check.hpp"

namespace intake::runner {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 101;
inline constexpr const char* kThreadsVariable = "INTAKE_THREADS";

// Runs the table with the given arguments (program name excluded), writing the report to `out`
// and diagnostics to `err`. Returns the exit status.
int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err);

// run() with the process's own command line, standard output and standard error.
int run_main(std::span<const CheckEntry> table, int argc, char** argv);

}  // namespace intake::runner
