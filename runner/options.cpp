#include "runner/options.hpp"

#include <charconv>
#include <limits>
#include <thread>

#include "runner/runner.hpp"
#include "text/debug_quote.hpp"
#include "text/lossy_utf8.hpp"

namespace intake::runner {

namespace {

Error usage_error(std::string text) {
    return Error::custom(ErrorKind::InvalidInput, std::move(text));
}

std::string bad_thread_count_text(std::string_view value, std::string_view source) {
    return "invalid thread count " + text::shown_value(value) + " from " + std::string(source) +
           ": expected a whole number from 1 to " +
           std::to_string(std::numeric_limits<unsigned>::max());
}

// Filters are matched as text against the names; bytes that are not UTF-8 can only be a
// mistake, such as a file name in another encoding.
std::optional<Error> check_filter_text(std::string_view what, std::string_view value) {
    if (text::is_valid_utf8(value))
        return std::nullopt;
    return usage_error(std::string(what) + " " + text::shown_value(value) + " is not valid UTF-8");
}

// Splits "--name=value" into name and value.
struct OptionWord {
    std::string_view name;
    std::optional<std::string_view> inline_value;
};

OptionWord split_option(std::string_view word) {
    if (word.starts_with("--")) {
        const auto equals = word.find('=');
        if (equals != std::string_view::npos) {
            return {word.substr(0, equals), word.substr(equals + 1)};
        }
    }
    return {word, std::nullopt};
}

}  // namespace

std::optional<unsigned> parse_thread_count(std::string_view text) {
    // from_chars takes no sign, space or prefix for an unsigned type, and nothing at all for "".
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

Result<RunnerOptions> parse_options(std::span<const std::string> arguments) {
    RunnerOptions options;
    bool only_ignored = false;
    bool include_ignored = false;
    bool options_ended = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (options_ended || !word.starts_with('-')) {
            if (auto bad = check_filter_text("the filter", word))
                return *bad;
            options.filters.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }

        const OptionWord option = split_option(word);
        // The value of an option that takes one: after '=' or the next word.
        auto take_value = [&]() -> std::optional<std::string> {
            if (option.inline_value)
                return std::string(*option.inline_value);
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        auto is_flag = [&](std::string_view name) {
            return option.name == name && !option.inline_value;
        };

        if (option.name == "--skip") {
            auto value = take_value();
            if (!value)
                return usage_error("option --skip needs a value");
            if (auto bad = check_filter_text("the --skip filter", *value))
                return *bad;
            options.skips.push_back(std::move(*value));
        } else if (option.name == "--format") {
            auto value = take_value();
            if (!value)
                return usage_error("option --format needs a value: human, json or tap");
            if (*value == "human") {
                options.format = ReportFormat::Human;
            } else if (*value == "json") {
                options.format = ReportFormat::Json;
            } else if (*value == "tap") {
                options.format = ReportFormat::Tap;
            } else {
                return usage_error("unknown report format " + text::shown_value(*value) +
                                   " for --format: expected human, json or tap");
            }
        } else if (option.name == "--junit") {
            auto value = take_value();
            if (!value || value->empty())
                return usage_error("option --junit needs a file name");
            options.junit_file = std::move(*value);
        } else if (option.name == "--no-checks") {
            auto value = take_value();
            if (value == "error") {
                options.no_checks = NoChecks::Error;
            } else if (value == "ignore") {
                options.no_checks = NoChecks::Ignore;
            } else {
                return usage_error(
                    value ? "unknown value " + text::shown_value(*value) +
                                " for --no-checks: expected error or ignore"
                          : std::string("option --no-checks needs a value: error or ignore"));
            }
        } else if (option.name == "--color") {
            auto value = take_value();
            if (value == "auto") {
                options.color = ColorChoice::Auto;
            } else if (value == "always") {
                options.color = ColorChoice::Always;
            } else if (value == "never") {
                options.color = ColorChoice::Never;
            } else {
                return usage_error(
                    value ? "unknown value " + text::shown_value(*value) +
                                " for --color: expected auto, always or never"
                          : std::string("option --color needs a value: auto, always or never"));
            }
        } else if (option.name == "--threads") {
            auto value = take_value();
            if (!value)
                return usage_error("option --threads needs a value");
            options.threads = parse_thread_count(*value);
            if (!options.threads)
                return usage_error(bad_thread_count_text(*value, "--threads"));
        } else if (is_flag("--exact")) {
            options.exact = true;
        } else if (is_flag("--list")) {
            options.list = true;
        } else if (is_flag("--ignored")) {
            only_ignored = true;
        } else if (is_flag("--include-ignored")) {
            include_ignored = true;
        } else if (is_flag("--show-output")) {
            options.show_output = true;
        } else if (is_flag("--keep-homes")) {
            options.keep_homes = true;
        } else if (is_flag("--version")) {
            options.version = true;
        } else if (is_flag("--help") || is_flag("-h")) {
            options.help = true;
        } else if (option.inline_value &&
                   (option.name == "--exact" || option.name == "--list" ||
                    option.name == "--ignored" || option.name == "--include-ignored" ||
                    option.name == "--show-output" || option.name == "--keep-homes" ||
                    option.name == "--version" || option.name == "--help")) {
            return usage_error("option " + std::string(option.name) + " takes no value");
        } else {
            return usage_error("unknown option " + text::shown_value(word));
        }
    }

    if (only_ignored && include_ignored) {
        return usage_error("--ignored and --include-ignored cannot be given together");
    }
    if (only_ignored)
        options.ignored = IgnoredChecks::Only;
    if (include_ignored)
        options.ignored = IgnoredChecks::Include;
    return options;
}

Result<unsigned> resolve_thread_count(const RunnerOptions& options,
                                      const std::optional<std::string>& variable_value) {
    if (options.threads)
        return *options.threads;
    if (variable_value) {
        const auto count = parse_thread_count(*variable_value);
        if (!count) {
            return usage_error(bad_thread_count_text(
                *variable_value, "environment variable " + std::string(kThreadsVariable)));
        }
        return *count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1u : hardware;
}

std::string usage_text(const ProgramHelp& help) {
    return "usage: " + std::string(help.program) +
           " [FILTER...] [OPTION...]\n"
           "\n"
           "Runs the checks whose names contain any FILTER (all checks when none is given).\n"
           "\n"
           "options:\n"
           "  --exact              FILTERs and --skip match whole names only\n"
           "  --skip FILTER        leave out checks whose names contain FILTER (repeatable)\n"
           "  --ignored            run only the checks marked ignored\n"
           "  --include-ignored    run the checks marked ignored as well\n"
           "  --list               print the names of the selected checks and exit\n"
           "  --format human|json|tap\n"
           "                       report format on standard output (default: human)\n"
           "  --junit FILE         write a JUnit XML report to FILE as well (default: the " +
           std::string(kJunitVariable) +
           "\n"
           "                       variable, when set)\n"
           "  --no-checks error|ignore\n"
           "                       when no check matches: fail with status 101, or pass\n"
           "                       (default: ignore)\n"
           "  --color auto|always|never\n"
           "                       colour the human report; always and never decide\n"
           "                       alone, auto (the default) colours on a terminal unless\n"
           "                       NO_COLOR is set, or anywhere when CLICOLOR_FORCE is\n"
           "  --keep-homes         keep the isolated home of every failed check and print a\n"
           "                       command that runs the same tool run again by hand\n"
           "  --threads N          run at most N checks at a time (default: the " +
           std::string(kThreadsVariable) +
           "\n"
           "                       variable, else the number of hardware threads)\n"
           "  --show-output        show what passing checks wrote, too\n"
           "  --version            print the version and the target and exit\n"
           "  -h, --help           print this help and exit\n"
           "  --                   take the remaining words as filters\n"
           "\n"
           "exit status: 0 when no selected check failed, 101 otherwise.\n" +
           std::string(help.epilog);
}

}  // namespace intake::runner
