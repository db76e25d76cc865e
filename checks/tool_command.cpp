#include "checks/tool_command.hpp"

#include "checks/build_info.hpp"
#include "checks/run_time_limit.hpp"
#include "checks/suite_variables.hpp"
#include "files/file_ops.hpp"
#include "runner/check.hpp"
#include "text/debug_quote.hpp"
#include "text/json_string.hpp"
#include "text/path_text.hpp"
#include "this_process/environment.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

std::string tool_variable() {
    return std::string(kToolVariablePrefix) + std::string(kToolName);
}

// The lookup's own message when it finds no candidate.
[[noreturn]] void fail_no_candidate(const SuiteContext& suite, const std::string& beside) {
    std::string message = "could not find the " + std::string(kToolName) +
                          " executable to check: the environment variable " + tool_variable() +
                          " is not set";
    std::string others;
    for (const auto& [name, value] : suite.environment()) {
        if (name.size() > kToolVariablePrefix.size() && name.starts_with(kToolVariablePrefix)) {
            if (!others.empty())
                others += ", ";
            others += "\"" + name.substr(kToolVariablePrefix.size()) + "\"";
        }
    }
    if (!others.empty()) {
        message += ", though it is set for other executables: " + others;
    } else {
        message += ", and there is none beside the suite at " + beside +
                   "; the build places it there, and " + tool_variable() +
                   " names another one to check";
    }
    runner::fail(std::move(message));
}

// Where jex is looked for without INTAKE_BIN_jex: beside the suite.
std::string tool_beside_suite(const SuiteContext& suite) {
    fs::path directory = runner::unwrap(suite.current_executable()).parent_path();
    // A program in a "deps" folder is a helper of the programs in the folder above it.
    if (directory.filename() == "deps")
        directory = directory.parent_path();
    return text::path_to_utf8(
        directory /
        text::path_from_utf8(std::string(kToolName) + std::string(suite.executable_suffix)));
}

// INTAKE_BIN_jex, made absolute when it is relative, so that the file examined is the one
// started, never one found on PATH; nullopt when unset.
std::optional<std::string> configured_tool(const SuiteContext& suite) {
    std::optional<std::string> configured = suite.get_env(tool_variable());
    if (configured) {
        const fs::path named = text::path_from_utf8(*configured);
        if (named.is_relative())
            configured = text::path_to_utf8(runner::unwrap(suite.current_directory()) / named);
    }
    return configured;
}

// The path of the executable to start: INTAKE_BIN_jex, else jex beside the suite.
std::string find_tool(const SuiteContext& suite) {
    const std::optional<std::string> configured = configured_tool(suite);
    const std::string candidate = configured ? *configured : tool_beside_suite(suite);
    const fs::path path = text::path_from_utf8(candidate);
    Result<files::EntryType> found = files::entry_type(path);
    // Nothing named and nothing beside the suite: say where jex may come from.
    if (!configured && found && found.value() == files::EntryType::Missing)
        fail_no_candidate(suite, text::debug_quoted(candidate));

    const files::EntryType type = runner::unwrap(std::move(found));
    if (type != files::EntryType::RegularFile) {
        const char* reason = type == files::EntryType::Missing     ? "no such file"
                             : type == files::EntryType::Directory ? "a directory, not a file"
                                                                   : "not a regular file";
        runner::unwrap(
            Result<void>(Error::with_path(path, Error::with_message(ErrorKind::NotFound, reason))));
    }
    return candidate;
}

// With INTAKE_TARGET_<TRIPLE>_RUNNER set (say to "wine" or "valgrind -q") the tool runs under
// that command.
process::Command command_for(const SuiteContext& suite, const std::string& tool_path) {
    auto wrapper = wrapper_command(suite);
    if (!wrapper)
        runner::fail(wrapper.error().display());
    if (!wrapper.value())
        return process::Command(tool_path);
    std::vector<std::string> words = std::move(*wrapper.value());
    process::Command command(words.front());
    words.erase(words.begin());
    words.push_back(tool_path);
    command.args(std::move(words));
    return command;
}

}  // namespace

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

std::string wrapper_variable_name(std::string_view target_triple) {
    std::string name = "INTAKE_TARGET_";
    for (const char c : target_triple) {
        if (c == '-') {
            name += '_';
        } else if (c >= 'a' && c <= 'z') {
            name += static_cast<char>(c - 'a' + 'A');
        } else {
            name += c;
        }
    }
    return name + "_RUNNER";
}

SuiteContext running_suite() {
    return SuiteContext{
        .get_env = [](std::string_view name) { return this_process::get_env(name); },
        .environment = [] { return this_process::environment_snapshot(); },
        .env_value_is_text =
            [](std::string_view name) { return this_process::env_value_is_text(name); },
        .current_executable = [] { return this_process::current_executable(); },
        .current_directory = []() -> Result<fs::path> {
            std::error_code error;
            fs::path directory = fs::current_path(error);
            if (error) {
                return Error::custom(ErrorKind::Other,
                                     "the current directory cannot be read: " + error.message());
            }
            return directory;
        },
        .executable_suffix = this_process::executable_suffix(),
        .build_tool_path = build_info::kToolPath,
        .target_triple = build_info::kTargetTriple,
    };
}

process::Command tool_command(const fs::path& home) {
    return tool_command(home, running_suite());
}

process::Command tool_command(const fs::path& home, const SuiteContext& suite) {
    // All file-system work comes before the lookup.
    const fs::path claude = home / ".claude";
    runner::unwrap(files::create_dir_all(claude));
    runner::unwrap(
        files::write_file(claude / "settings.json", settings_text(suite.build_tool_path)));
    runner::unwrap(files::write_file(claude / "LIVE_AGENT_IDS.json", kLiveAgentIds));
    const fs::path store = home / "qor";
    runner::unwrap(files::create_dir_all(store));

    process::Command command = command_for(suite, find_tool(suite));
    command.env("HOME", text::path_to_utf8(home));
    command.env("USERPROFILE", text::path_to_utf8(home));
    command.env("QOR_HOME", text::path_to_utf8(store));
    if (auto limit = parse_run_timeout(suite.get_env(kRunTimeoutVariable)); limit) {
        command.time_limit(limit.value());
    } else {
        runner::fail(limit.error().display());
    }
    if (auto limit = parse_output_limit(suite.get_env(kOutputLimitVariable)); limit) {
        command.output_limit(limit.value());
    } else {
        runner::fail(limit.error().display());
    }
    return command;
}

std::string tool_checked(const SuiteContext& suite) {
    try {
        const std::optional<std::string> configured = configured_tool(suite);
        std::string tool = configured ? *configured : tool_beside_suite(suite);
        if (Result<std::optional<std::vector<std::string>>> wrapper = wrapper_command(suite);
            wrapper && wrapper.value()) {
            std::string words;
            for (const std::string& word : *wrapper.value())
                words += (words.empty() ? "" : " ") + word;
            tool += " under " + words;
        }
        return tool;
    } catch (const runner::CheckFailure&) {
        // The lookup's own failures are the checks' to report.
        return {};
    }
}

Error start_error_naming_program(const process::Command& command, Error error) {
    // The system's own answer to starting a program that is not there.
    if (error.kind() == ErrorKind::NotFound && error.os_code())
        return Error::with_path(text::path_from_utf8(command.program()), error);
    return error;
}

}  // namespace intake::checks
