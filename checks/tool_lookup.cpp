#include "checks/tool_lookup.hpp"

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "base/this_process/environment.hpp"
#include "checks/build_info.hpp"
#include "checks/lookup_hint.hpp"
#include "files/file_ops.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

LookupFailure setup_failure(const Error& error, std::string hint = {}) {
    return {runner::Ending::Setup,
            runner::setup_failure_message(error),
            {.path = error.path(), .hint = std::move(hint), .notes = {}}};
}

// The lookup's own message when it finds no candidate.
LookupFailure no_candidate(const SuiteContext& suite, const std::string& beside) {
    std::string message = "could not find the " + std::string(kToolName) +
                          " executable to check: the environment variable " + tool_variable_name() +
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
        message += ", and there is none beside the suite at " + text::debug_quoted(beside) +
                   "; the build places it there, and " + tool_variable_name() +
                   " names another one to check";
    }
    // Installed from a package, the suite has no jex of ours beside it: the user names theirs.
    std::string hint = "set " + tool_variable_name() + " to the " + std::string(kToolName) +
                       " to check, e.g. " + path_setting_examples(tool_variable_name(), kToolName);
    return {runner::Ending::Lookup,
            std::move(message),
            {.path = beside, .hint = std::move(hint), .notes = {}}};
}

// What fixes a candidate that is no file, by where it came from.
std::string origin_hint(const SuiteContext& suite, const std::optional<std::string>& configured,
                        const std::string& candidate) {
    const std::string tool(kToolName);
    const std::string variable = tool_variable_name();
    if (!configured)
        return "the " + tool + " beside the suite was tried, at " + text::debug_quoted(candidate) +
               ": name the " + tool + " to check in " + variable;
    if (configured->empty())
        return variable + " is set but empty: set it to the " + tool +
               " to check, or unset it to check the one beside the suite";
    const fs::path named = text::path_from_utf8(*configured);
    if (named.is_absolute())
        return variable + " names " + text::debug_quoted(*configured) +
               ": set it to the path of the " + tool + " file to check";
    const Result<fs::path> here = suite.current_directory();
    const std::string folder = here ? text::path_to_utf8(here.value()) : here.error().display();
    if (named.has_parent_path() || named.has_root_name())
        return variable + " names " + text::debug_quoted(*configured) +
               ", taken from the current folder (" + folder + "): set it to the path of the " +
               tool + " file to check";
    // A bare name: whoever set it most likely meant the one a shell finds on PATH.
    return variable + " holds the bare name " + text::debug_quoted(*configured) +
           ", which is taken from the current folder (" + folder +
           "), never looked up on PATH: give it a path, e.g. " +
           path_setting_examples(variable, *configured);
}

// A path to examine, or how the check ends when there is none.
struct Candidate {
    std::string path;
    std::optional<LookupFailure> failure;
};

// Step 1: INTAKE_BIN_jex. A bare name would be examined here but started through a PATH search:
// it is taken from the current folder, as a path with a separator is anyway.
Candidate named_candidate(const SuiteContext& suite, const std::string& value) {
    const fs::path named = text::path_from_utf8(value);
    if (value.empty() || named.has_parent_path() || named.has_root_name())
        return {value, std::nullopt};
    Result<fs::path> here = suite.current_directory();
    if (!here)
        return {{}, setup_failure(here.error())};
    return {text::path_to_utf8(here.value() / named), std::nullopt};
}

// Steps 2 and 3: jex beside the suite, when anything is there.
Candidate beside_suite(const SuiteContext& suite) {
    Result<fs::path> suite_file = suite.current_executable();
    if (!suite_file)
        return {{}, setup_failure(suite_file.error())};
    fs::path directory = suite_file.value().parent_path();
    // A program in a "deps" folder is a helper of the programs in the folder above it.
    if (directory.filename() == "deps")
        directory = directory.parent_path();
    const std::string path =
        text::path_to_utf8(directory / text::path_from_utf8(std::string(kToolName) +
                                                            std::string(suite.executable_suffix)));
    Result<files::EntryType> there = files::entry_type(text::path_from_utf8(path));
    if (there && there.value() == files::EntryType::Missing)
        return {{}, no_candidate(suite, path)};
    return {path, std::nullopt};
}

// Step 4: the candidate must be a regular file, links followed.
std::optional<LookupFailure> not_a_regular_file(const SuiteContext& suite,
                                                const std::optional<std::string>& configured,
                                                const std::string& candidate) {
    const fs::path path = text::path_from_utf8(candidate);
    Result<files::EntryType> found = files::entry_type(path);
    if (found && found.value() == files::EntryType::RegularFile)
        return std::nullopt;
    Error why = found
                    ? Error::with_message(
                          ErrorKind::NotFound,
                          found.value() == files::EntryType::Missing     ? "no such file"
                          : found.value() == files::EntryType::Directory ? "a directory, not a file"
                                                                         : "not a regular file")
                    : found.error();
    LookupFailure failure = setup_failure(Error::with_path(path, std::move(why)),
                                          origin_hint(suite, configured, candidate));
    failure.details.path = candidate;
    return failure;
}

// Step 5: the wrapper's words, split at every single space; none when unset or not text.
std::optional<std::vector<std::string>> wrapper_words(const SuiteContext& suite) {
    const std::string variable = wrapper_variable_name(suite.target_triple);
    const std::optional<std::string> value = suite.get_env(variable);
    if (!value || !suite.env_value_is_text(variable))
        return std::nullopt;
    std::vector<std::string> words;
    std::string_view rest = *value;
    for (;;) {
        const auto space = rest.find(' ');
        words.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            return words;
        rest.remove_prefix(space + 1);
    }
}

}  // namespace

std::string tool_variable_name() {
    return std::string(kToolVariablePrefix) + std::string(kToolName);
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
            if (error)
                return Error::os(error.value());
            return directory;
        },
        .executable_suffix = this_process::executable_suffix(),
        .build_tool_path = build_info::kToolPath,
        .target_triple = build_info::kTargetTriple,
    };
}

std::string ToolLookup::described() const {
    if (failure)
        return {};
    if (leading_arguments.empty())
        return tool;
    // The wrapper's own words; quoted when its program is empty, which no start can find.
    std::string wrapper = program;
    for (std::size_t i = 0; i + 1 < leading_arguments.size(); ++i)
        wrapper += " " + leading_arguments[i];
    if (program.empty())
        wrapper = text::debug_quoted(wrapper);
    return tool + " under " + wrapper;
}

ToolLookup look_up_tool(const SuiteContext& suite) {
    ToolLookup lookup;
    const std::optional<std::string> configured = suite.get_env(tool_variable_name());
    Candidate candidate = configured ? named_candidate(suite, *configured) : beside_suite(suite);
    if (candidate.failure) {
        lookup.failure = std::move(candidate.failure);
        return lookup;
    }
    lookup.failure = not_a_regular_file(suite, configured, candidate.path);
    if (lookup.failure)
        return lookup;

    lookup.tool = candidate.path;
    if (std::optional<std::vector<std::string>> words = wrapper_words(suite)) {
        lookup.program = std::move(words->front());
        lookup.leading_arguments.assign(words->begin() + 1, words->end());
        lookup.leading_arguments.push_back(candidate.path);
    } else {
        lookup.program = candidate.path;
    }
    return lookup;
}

}  // namespace intake::checks
