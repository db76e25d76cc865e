#pragma once

// Which jex a check starts, and under which wrapper command: looked up afresh for every check
// (and once for the report's header), from the environment and the suite's own place, and
// returned as a value. A failed lookup is the failure a check ends with.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"
#include "checks/context_fields.hpp"
#include "runner/check.hpp"

namespace intake::checks {

inline constexpr std::string_view kToolName = "jex";
// INTAKE_BIN_jex names the jex to check; other INTAKE_BIN_* name other executables.
inline constexpr std::string_view kToolVariablePrefix = "INTAKE_BIN_";

// INTAKE_BIN_jex.
std::string tool_variable_name();

// INTAKE_TARGET_<TRIPLE>_RUNNER, the triple upper-cased with hyphens made underscores.
std::string wrapper_variable_name(std::string_view target_triple);

// What the lookup reads from the running suite. Tests supply their own.
struct SuiteContext {
    std::function<std::optional<std::string>(std::string_view)> get_env;
    std::function<std::vector<std::pair<std::string, std::string>>()> environment;
    std::function<bool(std::string_view)> env_value_is_text;
    std::function<Result<std::filesystem::path>()> current_executable;
    std::function<Result<std::filesystem::path>()> current_directory;
    std::string_view executable_suffix;
    std::string_view build_tool_path;
    std::string_view target_triple;
};

// The running suite's own context.
SuiteContext running_suite();

// How a check ends when the lookup fails.
struct LookupFailure {
    runner::Ending ending;  // Lookup (no candidate) or Setup (the candidate is no file)
    std::string message;
    FailureDetails details;
};

struct ToolLookup {
    std::string tool;     // the jex found
    std::string program;  // what is started: the wrapper's first word, else the tool
    std::vector<std::string> leading_arguments;  // the wrapper's other words, then the tool
    std::optional<LookupFailure> failure;        // set when nothing is to be started

    // The tool as the reports name it, with the wrapper it runs under; empty after a failure.
    std::string described() const;
};

// 1. INTAKE_BIN_jex, when set, is the candidate (a bare name is taken from the current folder,
//    never looked up on PATH); 2. else jex beside the suite (or beside the "deps" folder it is
//    in), when anything is there; 3. else the lookup's own message; 4. the candidate must be a
//    regular file; 5. INTAKE_TARGET_<TRIPLE>_RUNNER, when set and text, split at every single
//    space, is the command the tool runs under.
ToolLookup look_up_tool(const SuiteContext& suite);

}  // namespace intake::checks
