/*
 * Turns the parsed command line and the environment into one Settings value, refusing bad values
 * with an InvalidInput error. read_settings resolves threads, report file, colour, time limit,
 * rounds and output limit in that order and returns at the first refusal, so a single error
 * reaches the caller. The parsers and use_color take their inputs as arguments and read no
 * environment themselves; read_settings does the lookups. Code running inside a check gets the
 * result back through current_settings.
 */
#include "runner/settings.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "base/this_process/environment.hpp"
#include "runner/check_outcome.hpp"

namespace intake::runner {

namespace {

Error refused(std::string text) {
    return Error::custom(ErrorKind::InvalidInput, std::move(text));
}

// Unset and set-but-empty count the same for the colour variables.
bool set_and_not_empty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

bool use_color(ColorChoice choice, const ColorEnvironment& environment) {
    // A choice made on the command line is the user's last word; the variables only steer auto.
    if (choice != ColorChoice::Auto)
        return choice == ColorChoice::Always;
    // Tested before the forcing variables, so NO_COLOR=1 beside FORCE_COLOR=1 gives no colour.
    if (set_and_not_empty(environment.no_color))
        return false;
    // CI logs are no terminal but show colour; their systems set one of these to say so.
    const auto forces = [](const std::optional<std::string>& value) {
        return set_and_not_empty(value) && *value != "0";
    };
    if (forces(environment.clicolor_force) || forces(environment.force_color))
        return true;
    // An unset TERM compares unequal to "dumb", so a terminal without TERM still gets colour.
    return environment.stdout_is_terminal && environment.term != "dumb";
}

Result<std::chrono::milliseconds> parse_run_timeout(std::optional<std::string_view> value,
                                                    std::string_view source) {
    if (!value)
        return std::chrono::milliseconds(kDefaultRunTimeout);
    std::uint32_t seconds = 0;
    const char* begin = value->data();
    const char* end = begin + value->size();
    // For an unsigned type from_chars takes digits alone: a sign or leading space is an error, and
    // a number too big for 32 bits reports out of range instead of wrapping. It stops quietly at
    // the first other character, so "60s" parses as 60 and is caught only because `stop` is not
    // `end`.
    const auto [stop, error] = std::from_chars(begin, end, seconds);
    // A whole day is far beyond any sensible run and keeps the milliseconds in range.
    constexpr std::uint32_t kMaxSeconds = 24 * 60 * 60;
    if (value->empty() || error != std::errc() || stop != end || seconds > kMaxSeconds) {
        return refused(std::string(source) +
                       " must be a whole number of seconds from 0 (no limit) to 86400, not " +
                       text::shown_value(*value));
    }
    // "90" becomes 90000 ms; "0" becomes zero, which Settings reads as no limit.
    return std::chrono::milliseconds(std::chrono::seconds(seconds));
}

Result<std::size_t> parse_output_limit(std::optional<std::string_view> value) {
    if (!value)
        return kDefaultOutputLimit;
    std::string_view digits = *value;
    // The suffix is cut off before parsing, so the digits left must be the whole of the rest: "2K"
    // gives 2 * 1024 = 2048, while "K" leaves nothing and "2KB" leaves a letter at the end, and
    // both are refused.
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

Result<Settings> read_settings(const RunnerOptions& options, bool out_is_terminal) {
    Settings settings;
    // An error here ends the reading before any other variable is looked at.
    auto threads = resolve_thread_count(options, this_process::get_env(kThreadsVariable));
    if (!threads)
        return threads.error();
    settings.threads = threads.value();

    std::optional<std::string> junit = options.junit_file;
    // A variable CI left empty names no file.
    if (!junit)
        junit = this_process::get_env(kJunitVariable);
    // An empty name given by the option also means no file, and the variable is not consulted
    // then.
    if (junit && !junit->empty())
        settings.junit_file = text::path_from_utf8(*junit);

    settings.color =
        use_color(options.color, {.no_color = this_process::get_env("NO_COLOR"),
                                  .clicolor_force = this_process::get_env("CLICOLOR_FORCE"),
                                  .term = this_process::get_env("TERM"),
                                  .stdout_is_terminal = out_is_terminal,
                                  .force_color = this_process::get_env("FORCE_COLOR")});

    settings.keep_failed_homes = options.keep_homes;
    settings.show_output = options.show_output;
    settings.confine = options.confine;
    settings.fail_on_left_running = options.leftovers == Leftovers::Fail;

    if (options.run_timeout) {
        // The option wins, and a bad variable beside it does not matter.
        settings.run_time_limit = *options.run_timeout;
        settings.run_time_limit_source = TimeLimitSource::Option;
    } else if (const auto variable = this_process::get_env(kRunTimeoutVariable)) {
        // Unlike the report file's variable, one set to an empty string is refused here, as it is
        // for the output limit.
        auto time_limit = parse_run_timeout(*variable);
        if (!time_limit)
            return time_limit.error();
        settings.run_time_limit = time_limit.value();
        settings.run_time_limit_source = TimeLimitSource::Variable;
    }
    settings.rounds.until_fail = options.until_fail;
    // --until-fail alone repeats until a round fails or an interrupt comes.
    settings.rounds.most = options.repeat.value_or(options.until_fail ? 0 : 1);

    auto output_limit = parse_output_limit(this_process::get_env(kOutputLimitVariable));
    if (!output_limit)
        return output_limit.error();
    settings.output_limit = output_limit.value();
    return settings;
}

// Returns a copy, so changing it does not alter the run's settings. Outside a check, or in one
// whose outcome carries no settings, the caller gets the defaults, with `process` null.
Settings current_settings() {
    const RunningCheck* const check = running_check();
    return check != nullptr && check->outcome().settings != nullptr ? *check->outcome().settings
                                                                    : Settings{};
}

}  // namespace intake::runner
