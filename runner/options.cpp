#include "runner/options.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/text/lossy_utf8.hpp"
#include "runner/host.hpp"
#include "runner/runner.hpp"
#include "runner/settings.hpp"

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

std::optional<std::uint64_t> parse_round_count(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > kMaxRounds) {
        return std::nullopt;
    }
    return value;
}

namespace {

// One option of the command line: how it is spelt, what --help says of it, and what it sets.
struct OptionRow {
    std::string_view name;     // "--skip"
    std::string_view alias;    // another spelling, "-h"; may be empty
    std::string_view value;    // what the value looks like in --help, "FILTER"; empty: a flag
    std::string_view missing;  // "needs ..." when the value is missing
    bool refuses_empty;        // an empty value counts as missing
    std::string_view help;     // its lines for --help, "\n" between them
    // Sets what the option stands for, or says why the value cannot be taken. A flag gets "".
    std::optional<Error> (*set)(RunnerOptions& options, std::string_view value);
};

std::optional<Error> unknown_value(std::string_view option, std::string_view value,
                                   std::string_view expected) {
    return usage_error("unknown value " + text::shown_value(value) + " for " + std::string(option) +
                       ": expected " + std::string(expected));
}

// In the order --help lists them.
static_assert(std::string_view(kJunitVariable) == "INTAKE_JUNIT" &&
                  std::string_view(kThreadsVariable) == "INTAKE_THREADS",
              "--help names the variables");
constexpr OptionRow kOptions[] = {
    {"--exact", "", "", "", false, "FILTERs and --skip match whole names only",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.exact = true;
         return std::nullopt;
     }},
    {"--skip", "", "FILTER", "a value", false,
     "leave out checks whose names contain FILTER (repeatable)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         if (auto bad = check_filter_text("the --skip filter", value))
             return bad;
         o.skips.emplace_back(value);
         return std::nullopt;
     }},
    {"--list", "", "", "", false, "print the names of the selected checks and exit",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.list = true;
         return std::nullopt;
     }},
    {"--format", "", "human|json|tap", "a value: human, json or tap", false,
     "report format on standard output (default: human)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         if (value == "human") {
             o.format = ReportFormat::Human;
         } else if (value == "json") {
             o.format = ReportFormat::Json;
         } else if (value == "tap") {
             o.format = ReportFormat::Tap;
         } else {
             return usage_error("unknown report format " + text::shown_value(value) +
                                " for --format: expected human, json or tap");
         }
         return std::nullopt;
     }},
    {"--junit", "", "FILE", "a file name", true,
     "write a JUnit XML report to FILE as well (default: the INTAKE_JUNIT\n"
     "variable, when set)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         o.junit_file = std::string(value);
         return std::nullopt;
     }},
    {"--no-checks", "", "error|ignore", "a value: error or ignore", false,
     "when no check matches: fail with status 101, or pass\n(default: ignore)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         if (value == "error") {
             o.no_checks = NoChecks::Error;
         } else if (value == "ignore") {
             o.no_checks = NoChecks::Ignore;
         } else {
             return unknown_value("--no-checks", value, "error or ignore");
         }
         return std::nullopt;
     }},
    {"--color", "", "auto|always|never", "a value: auto, always or never", false,
     "colour the human report (default: auto: on a terminal, off\n"
     "with NO_COLOR, on with CLICOLOR_FORCE or FORCE_COLOR; always\n"
     "and never override them)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         if (value == "auto") {
             o.color = ColorChoice::Auto;
         } else if (value == "always") {
             o.color = ColorChoice::Always;
         } else if (value == "never") {
             o.color = ColorChoice::Never;
         } else {
             return unknown_value("--color", value, "auto, always or never");
         }
         return std::nullopt;
     }},
    {"--keep-homes", "", "", "", false,
     "keep the isolated home of every failed check and print a\n"
     "command that runs the same tool run again by hand",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.keep_homes = true;
         return std::nullopt;
     }},
    {"--confine", "", "", "", false,
     "let each run of the tool create, write, rename and remove\n"
     "files only inside its isolated home (Linux 5.13 or later)",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.confine = true;
         return std::nullopt;
     }},
    {"--threads", "", "N", "a value", false,
     "run at most N checks at a time (default: the INTAKE_THREADS\n"
     "variable, else the number of hardware threads)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         o.threads = parse_thread_count(value);
         if (!o.threads)
             return usage_error(bad_thread_count_text(value, "--threads"));
         return std::nullopt;
     }},
    {"--timeout", "", "SECONDS", "a value", false,
     "seconds one run of the tool may take, 0: no limit (default:\n"
     "the INTAKE_RUN_TIMEOUT variable, else 60)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         auto limit = parse_run_timeout(value, "--timeout");
         if (!limit)
             return limit.error();
         o.run_timeout = limit.value();
         return std::nullopt;
     }},
    {"--repeat", "", "N", "a value", false,
     "run the selected checks N rounds, one round after another,\n"
     "and report each check's rounds together (default: 1)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         o.repeat = parse_round_count(value);
         if (!o.repeat)
             return usage_error("invalid round count " + text::shown_value(value) +
                                " for --repeat: expected a whole number from 1 to " +
                                std::to_string(kMaxRounds));
         return std::nullopt;
     }},
    {"--until-fail", "", "", "", false,
     "end the rounds after the first in which a check fails\n"
     "(without --repeat N: no bound but an interrupt)",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.until_fail = true;
         return std::nullopt;
     }},
    {"--leftovers", "", "note|fail", "a value: note or fail", false,
     "what a check whose run of the tool left processes running\n"
     "gets (they are killed either way): a note naming each, or\n"
     "a failure too (default: note)",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         if (value == "note") {
             o.leftovers = Leftovers::Note;
         } else if (value == "fail") {
             o.leftovers = Leftovers::Fail;
         } else {
             return unknown_value("--leftovers", value, "note or fail");
         }
         return std::nullopt;
     }},
    {"--show-output", "", "", "", false, "show what passing checks wrote, too",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.show_output = true;
         return std::nullopt;
     }},
    {"--version", "", "", "", false, "print the version and the target and exit",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.version = true;
         return std::nullopt;
     }},
    {"--generate", "", "man|bash|zsh|fish|powershell",
     "a value: man, bash, zsh, fish or powershell", false,
     "print the manual page, or the completion script of that\n"
     "shell, and exit",
     [](RunnerOptions& o, std::string_view value) -> std::optional<Error> {
         constexpr std::pair<std::string_view, Generated> kGenerated[] = {
             {"man", Generated::Manual},
             {"bash", Generated::Bash},
             {"zsh", Generated::Zsh},
             {"fish", Generated::Fish},
             {"powershell", Generated::PowerShell}};
         for (const auto& [name, generated] : kGenerated) {
             if (value == name) {
                 o.generate = generated;
                 return std::nullopt;
             }
         }
         return unknown_value("--generate", value, "man, bash, zsh, fish or powershell");
     }},
    {"--help", "-h", "", "", false, "print this help and exit",
     [](RunnerOptions& o, std::string_view) -> std::optional<Error> {
         o.help = true;
         return std::nullopt;
     }},
};

const OptionRow* find_option(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        if (name == row.name || (!row.alias.empty() && name == row.alias))
            return &row;
    }
    return nullptr;
}

// Edits that turn one word into the other, a swap of two neighbours counting as one edit
// ("--fromat" is one slip away from "--format").
std::size_t edit_distance(std::string_view from, std::string_view to) {
    std::vector<std::vector<std::size_t>> d(from.size() + 1,
                                            std::vector<std::size_t>(to.size() + 1));
    for (std::size_t i = 0; i <= from.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= to.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t substitution = from[i - 1] == to[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + substitution});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[from.size()][to.size()];
}

std::string_view without_dashes(std::string_view word) {
    while (word.starts_with('-'))
        word.remove_prefix(1);
    return word;
}

// `nearest` is set to the known option an unknown one is a likely slip for.
Result<RunnerOptions> parse_words(std::span<const std::string> arguments,
                                  std::string_view& nearest);

}  // namespace

std::string_view nearest_option(std::string_view word) {
    // Compared without the dashes, so "-format" and "format" find "--format" too; words far
    // longer than any option are no slip.
    const std::string_view typed = without_dashes(split_option(word).name);
    if (typed.empty() || typed.size() > 40)
        return {};
    std::string_view nearest;
    std::size_t nearest_distance = std::numeric_limits<std::size_t>::max();
    for (const OptionRow& row : kOptions) {
        const std::string_view known = without_dashes(row.name);
        const std::size_t distance = edit_distance(typed, known);
        // One slip in three letters at most: "--lst" finds --list, "-x" finds nothing.
        if (distance * 3 <= known.size() && distance < nearest_distance) {
            nearest = row.name;
            nearest_distance = distance;
        }
    }
    return nearest;
}

Result<RunnerOptions> parse_options(std::span<const std::string> arguments) {
    std::string_view nearest;
    auto parsed = parse_words(arguments, nearest);
    if (parsed)
        return parsed;
    if (nearest.empty())
        return usage_error(parsed.error().display() + " (try --help)");
    return usage_error(parsed.error().display() + " (did you mean " + std::string(nearest) +
                       "? try --help)");
}

namespace {

Result<RunnerOptions> parse_words(std::span<const std::string> arguments,
                                  std::string_view& nearest) {
    RunnerOptions options;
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
        const OptionRow* row = find_option(option.name);
        if (row == nullptr) {
            nearest = nearest_option(word);
            return usage_error("unknown option " + text::shown_value(word));
        }
        std::optional<Error> refused;
        if (row->value.empty()) {
            if (option.inline_value)
                return usage_error("option " + std::string(row->name) + " takes no value");
            refused = row->set(options, {});
        } else {
            // The value: after '=', or the next word.
            std::optional<std::string_view> value = option.inline_value;
            if (!value && i + 1 < arguments.size())
                value = arguments[++i];
            if (!value || (value->empty() && row->refuses_empty)) {
                return usage_error("option " + std::string(row->name) + " needs " +
                                   std::string(row->missing));
            }
            refused = row->set(options, *value);
        }
        if (refused)
            return *refused;
    }
    return options;
}

}  // namespace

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
    return available_parallelism();
}

std::vector<OptionHelp> option_help() {
    std::vector<OptionHelp> options;
    for (const OptionRow& row : kOptions) {
        OptionHelp option{row.name, row.alias, row.value, row.help, ValueKind::Free, {}};
        if (row.value.empty()) {
            option.kind = ValueKind::None;
        } else if (row.value.find('|') != std::string_view::npos) {
            option.kind = ValueKind::Choice;
            std::string_view rest = row.value;
            for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos;) {
                option.choices.push_back(rest.substr(0, bar));
                rest.remove_prefix(bar + 1);
            }
            option.choices.push_back(rest);
        } else if (row.value == "FILE") {
            option.kind = ValueKind::File;
        } else if (row.value == "FILTER") {
            option.kind = ValueKind::Filter;
        }
        options.push_back(std::move(option));
    }
    return options;
}

namespace {

// "  term   text", the text's lines aligned in one column after the longest term.
std::string help_section(std::string_view heading, std::span<const HelpEntry> entries) {
    std::size_t longest = 0;
    for (const HelpEntry& entry : entries)
        longest = std::max(longest, entry.term.size());
    const std::string indent(2 + longest + 2, ' ');
    std::string text = "\n" + std::string(heading) + "\n";
    for (const HelpEntry& entry : entries) {
        text += "  " + std::string(entry.term) + std::string(longest + 2 - entry.term.size(), ' ');
        std::string_view lines = entry.text;
        for (std::size_t end; (end = lines.find('\n')) != std::string_view::npos;) {
            text += std::string(lines.substr(0, end)) + "\n" + indent;
            lines.remove_prefix(end + 1);
        }
        text += std::string(lines) + "\n";
    }
    return text;
}

}  // namespace

std::string usage_text(const ProgramHelp& help) {
    std::string text = "usage: " + std::string(help.program) +
                       " [FILTER...] [OPTION...]\n"
                       "\n"
                       "Runs the checks whose names contain any FILTER (all checks when none is "
                       "given).\n"
                       "\n"
                       "options:\n";
    constexpr std::size_t kHelpColumn = 23;
    for (const OptionRow& row : kOptions) {
        std::string head = "  ";
        if (!row.alias.empty())
            head += std::string(row.alias) + ", ";
        head += row.name;
        if (!row.value.empty())
            head += " " + std::string(row.value);
        // A head too long for its column gets a line of its own.
        head += head.size() < kHelpColumn - 1 ? std::string(kHelpColumn - head.size(), ' ')
                                              : "\n" + std::string(kHelpColumn, ' ');
        std::string_view lines = row.help;
        for (std::size_t end; (end = lines.find('\n')) != std::string_view::npos;) {
            head += std::string(lines.substr(0, end)) + "\n" + std::string(kHelpColumn, ' ');
            lines.remove_prefix(end + 1);
        }
        text += head + std::string(lines) + "\n";
    }
    text +=
        "  --                   take the remaining words as filters\n"
        "\n"
        "exit status: 0 when no selected check failed, 101 otherwise.\n";
    if (!help.manual.checks.empty())
        text += help_section("checks, and what each wants back:", help.manual.checks);
    if (!help.manual.variables.empty())
        text += help_section("environment:", help.manual.variables);
    return text + std::string(help.epilog);
}

}  // namespace intake::runner
