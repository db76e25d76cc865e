#include "checks/tool_command.hpp"

#include "base/text/json_string.hpp"
#include "base/text/path_text.hpp"
#include "checks/isolated_home.hpp"
#include "files/file_ops.hpp"
#include "runner/settings.hpp"

namespace intake::checks {

namespace fs = std::filesystem;

std::string forward_slash_path(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string settings_text(std::string_view build_tool_path) {
    const std::string path = text::json_string_body(forward_slash_path(build_tool_path));
    return R"({"env":{"JEX":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

process::RunDescription tool_command(const fs::path& home) {
    return tool_command(home, running_suite());
}

process::RunDescription tool_command(const fs::path& home, const SuiteContext& suite) {
    // All file-system work comes before the lookup.
    const fs::path claude = home / ".claude";
    runner::unwrap(files::create_dir_all(claude));
    runner::unwrap(write_home_file(claude / "settings.json", settings_text(suite.build_tool_path)));
    runner::unwrap(write_home_file(claude / "LIVE_AGENT_IDS.json", kLiveAgentIds));
    const fs::path store = home / "qor";
    runner::unwrap(files::create_dir_all(store));

    ToolLookup lookup = look_up_tool(suite);
    if (lookup.failure) {
        runner::end_check(lookup.failure->ending, std::move(lookup.failure->message),
                          failure_fields(std::move(lookup.failure->details)));
    }
    const runner::Settings& settings = runner::current_settings();
    return {
        .program = std::move(lookup.program),
        .arguments = std::move(lookup.leading_arguments),
        .environment = {{"HOME", text::path_to_utf8(home)},
                        {"USERPROFILE", text::path_to_utf8(home)},
                        {"QOR_HOME", text::path_to_utf8(store)}},
        .time_limit = settings.run_time_limit,
        .output_limit = settings.output_limit,
        .confine_to = settings.confine ? std::optional(text::path_to_utf8(home)) : std::nullopt,
    };
}

}  // namespace intake::checks
