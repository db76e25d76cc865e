#include "checks/suite_variables.hpp"

#include <charconv>
#include <cstdint>

#include "checks/run_time_limit.hpp"
#include "process/bounded_output.hpp"
#include "text/debug_quote.hpp"

namespace intake::checks {
namespace {

Error refused(std::string text) {
    return Error::custom(ErrorKind::InvalidInput, std::move(text));
}

}  // namespace

Result<std::size_t> parse_output_limit(std::optional<std::string_view> value) {
    if (!value)
        return process::kDefaultOutputLimit;
    std::string_view digits = *value;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        const char suffix = digits.back();
        if (suffix == 'K' || suffix == 'k') {
            unit = std::uint64_t{1} << 10;
            digits.remove_suffix(1);
        } else if (suffix == 'M' || suffix == 'm') {
            unit = std::uint64_t{1} << 20;
            digits.remove_suffix(1);
        }
    }
    std::uint64_t count = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, count);
    const bool whole = !digits.empty() && error == std::errc() && stop == end;
    // Checked before multiplying, so that no product wraps around into the range.
    if (!whole || count > kMaxOutputLimit / unit || count * unit < kMinOutputLimit) {
        return refused(std::string(kOutputLimitVariable) +
                       " must be a number of bytes from 2 to 1024M (K for KiB, M for MiB), not " +
                       text::shown_value(*value));
    }
    return static_cast<std::size_t>(count * unit);
}

Result<std::optional<std::vector<std::string>>> wrapper_command(const SuiteContext& suite) {
    const std::string variable = wrapper_variable_name(suite.target_triple);
    const std::optional<std::string> value = suite.get_env(variable);
    if (!value)
        return std::optional<std::vector<std::string>>();
    if (!suite.env_value_is_text(variable))
        return refused(variable + " must be valid text, not " + text::shown_value(*value));

    std::vector<std::string> words;
    std::string_view rest = *value;
    for (;;) {
        const auto space = rest.find(' ');
        words.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    if (words.front().empty()) {
        return refused(variable + " must name a command to run " + std::string(kToolName) +
                       " under, beginning with its program, not " + text::shown_value(*value));
    }
    return std::optional<std::vector<std::string>>(std::move(words));
}

Result<void> check_suite_variables(const SuiteContext& suite) {
    // CI systems often set a variable they were given no value for to "": that names no tool,
    // and taken as a path it would be the current folder.
    const std::string tool_variable = std::string(kToolVariablePrefix) + std::string(kToolName);
    if (const auto tool = suite.get_env(tool_variable); tool && tool->empty()) {
        return refused(tool_variable + " is empty: set it to the " + std::string(kToolName) +
                       " to check, or unset it to check the one beside the suite");
    }
    const std::optional<std::string> timeout = suite.get_env(kRunTimeoutVariable);
    if (auto parsed = parse_run_timeout(timeout); !parsed)
        return parsed.error();
    const std::optional<std::string> limit = suite.get_env(kOutputLimitVariable);
    if (auto parsed = parse_output_limit(limit); !parsed)
        return parsed.error();
    if (auto wrapper = wrapper_command(suite); !wrapper)
        return wrapper.error();
    return process::runs_can_be_held();
}

Result<void> check_suite_variables() {
    return check_suite_variables(running_suite());
}

}  // namespace intake::checks
