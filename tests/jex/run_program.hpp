#pragma once

// Runs a program to completion for the end-to-end tests, with an environment of exactly the
// given variables, the given bytes on standard input and both outputs captured.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.hpp"

namespace jex_test {

struct ProgramInput {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value"
    std::string stdin_bytes;
    // Where the platform can: the largest file the program may write, in bytes.
    std::optional<std::uint64_t> file_size_limit;
    std::chrono::milliseconds time_limit{2000};
};

struct ProgramOutcome {
    std::optional<int> exit_code;  // nullopt when the program died of a signal
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Whether ProgramInput::file_size_limit takes effect here.
bool can_limit_file_size();

// How an error opening a file for reading shows in messages, e.g. "No such file or directory
// (os error 2)": when there is no such file, and when the path is a directory.
std::string missing_file_error();
std::string directory_read_error();

// An error when the program cannot be started or outlives the time limit (it is killed then).
intake::Result<ProgramOutcome> run_program(const std::string& program, const ProgramInput& input);

}  // namespace jex_test
