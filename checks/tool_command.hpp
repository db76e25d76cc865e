#pragma once

// The isolated home's layout and the command that runs jex against it.

#include <filesystem>
#include <string>
#include <string_view>

#include "checks/tool_lookup.hpp"
#include "process/command.hpp"

namespace intake::checks {

inline constexpr std::string_view kLiveAgentIds = R"({"ids":[],"last_used":""})";

// The build-time tool path with every backslash turned into a forward slash.
std::string forward_slash_path(std::string_view path);

// The content of .claude/settings.json for the given build-time tool path.
std::string settings_text(std::string_view build_tool_path);

// Lays out .claude/settings.json, .claude/LIVE_AGENT_IDS.json and qor/ in the home, looks jex up
// and describes a run of it with HOME, USERPROFILE and QOR_HOME pointing into the home and the
// run's time and output limits. Every failure ends the running check.
process::RunDescription tool_command(const std::filesystem::path& home);
process::RunDescription tool_command(const std::filesystem::path& home, const SuiteContext& suite);

}  // namespace intake::checks
