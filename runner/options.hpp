#pragma once

// The runner's command line and environment, read into RunnerOptions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.hpp"
#include "runner/runner.hpp"

namespace intake::runner {

enum class ReportFormat { Human, Json, Tap };

// What a run does when the selection holds no check: pass quietly, or fail.
enum class NoChecks { Ignore, Error };

enum class ColorChoice { Auto, Always, Never };

// What --generate prints: the manual page, or a shell's completion script.
enum class Generated { Manual, Bash, Zsh, Fish, PowerShell };
// What a run that left processes running does to its check: a note each, or a failure too.
enum class Leftovers { Note, Fail };

struct RunnerOptions {
    std::vector<std::string> filters;  // any of them selects; none selects all
    std::vector<std::string> skips;
    bool exact = false;
    bool list = false;
    bool help = false;
    bool show_output = false;
    bool version = false;
    bool keep_homes = false;  // keep the isolated home of every failed check
    ReportFormat format = ReportFormat::Human;
    NoChecks no_checks = NoChecks::Ignore;
    ColorChoice color = ColorChoice::Auto;
    std::optional<std::string> junit_file;                 // from --junit
    std::optional<unsigned> threads;                       // from --threads
    std::optional<std::chrono::milliseconds> run_timeout;  // from --timeout; zero: none
    std::optional<Generated> generate;                     // from --generate
    bool confine = false;  // --confine: each run may write only inside its isolated home
    std::optional<std::uint64_t> repeat;  // from --repeat
    bool until_fail = false;              // --until-fail
    Leftovers leftovers = Leftovers::Note;
};

// Reads the arguments (program name excluded). A rejected command line gives an InvalidInput
// error whose display() is a one-line explanation ending in "(try --help)", which for an unknown
// option close to a known one names it: "(did you mean --format? try --help)". Filters (and
// --skip values) must be valid UTF-8.
Result<RunnerOptions> parse_options(std::span<const std::string> arguments);

// A positive whole number that fits in unsigned: digits only, no sign, no spaces.
std::optional<unsigned> parse_thread_count(std::string_view text);

// A round count for --repeat: a whole number from 1 to kMaxRounds, digits only.
std::optional<std::uint64_t> parse_round_count(std::string_view text);

// The known option nearest to `word` ("--formt": "--format"), when it is close enough to be a
// likely slip of the keyboard; empty otherwise.
std::string_view nearest_option(std::string_view word);

// The help text; `help` names the program and adds what the program's own users need to know.
std::string usage_text(const ProgramHelp& help = {});

// What the value of an option is, as a completion offers it.
enum class ValueKind {
    None,    // a flag
    Free,    // anything: a number, a word
    Choice,  // one of `choices`
    File,    // a file name
    Filter,  // a filter, which a check's name always is
};

// One option as --help shows it, for what is made of the same table: the manual page and the
// completions.
struct OptionHelp {
    std::string_view name;   // "--format"
    std::string_view alias;  // "-h"; may be empty
    std::string_view value;  // "human|json|tap", "FILE"; empty: a flag
    std::string_view help;   // "\n" between its lines
    ValueKind kind;
    std::vector<std::string_view> choices;  // what a Choice value may be, in --help's order
};

// Every option, in --help's order. A value written as "a|b|c" is a choice of those words; one
// written "FILE" a file name; "FILTER" a filter.
std::vector<OptionHelp> option_help();

}  // namespace intake::runner
