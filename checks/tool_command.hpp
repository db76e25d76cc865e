#pragma once

// The isolated home's layout and the command that runs jex against it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "process/command.hpp"

namespace intake::checks {

inline constexpr std::string_view kToolName = "jex";
// INTAKE_BIN_jex names the jex to check; other INTAKE_BIN_* name other executables.
inline constexpr std::string_view kToolVariablePrefix = "INTAKE_BIN_";
inline constexpr std::string_view kLiveAgentIds = R"({"ids":[],"last_used":""})";

// The build-time tool path with every backslash turned into a forward slash.
std::string forward_slash_path(std::string_view path);

// The content of .claude/settings.json for the given build-time tool path.
std::string settings_text(std::string_view build_tool_path);

// INTAKE_TARGET_<TRIPLE>_RUNNER, the triple upper-cased with hyphens made underscores.
std::string wrapper_variable_name(std::string_view target_triple);

// What the tool lookup reads from the running suite. Tests supply their own.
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

// Lays out .claude/settings.json, .claude/LIVE_AGENT_IDS.json and qor/ in the home, finds jex
// and returns a command for it with HOME, USERPROFILE and QOR_HOME pointing into the home.
// Every failure ends the running check.
process::Command tool_command(const std::filesystem::path& home);
process::Command tool_command(const std::filesystem::path& home, const SuiteContext& suite);

// The jex the checks will run, as the reports name it: the lookup's path, and the wrapper
// command it runs under when there is one; empty when the lookup itself fails (each check then
// reports why).
std::string tool_checked(const SuiteContext& suite);

// Why a command that tool_command made could not be started. When its program cannot be found,
// the error names it: under a wrapper command that is the wrapper's program, which would
// otherwise pass for jex.
Error start_error_naming_program(const process::Command& command, Error error);

}  // namespace intake::checks
