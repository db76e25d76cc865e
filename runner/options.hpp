#pragma once

// The runner's command line and environment, read into RunnerOptions.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "runner/runner.hpp"

namespace intake::runner {

enum class ReportFormat { Human, Json, Tap };

// What a run does when the selection holds no check: pass quietly, or fail.
enum class NoChecks { Ignore, Error };

enum class ColorChoice { Auto, Always, Never };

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
    std::optional<std::string> junit_file;  // from --junit
    std::optional<unsigned> threads;        // from --threads
};

// Reads the arguments (program name excluded). A rejected command line gives an InvalidInput
// error whose display() is a one-line explanation. Filters (and --skip values) must be valid
// UTF-8.
Result<RunnerOptions> parse_options(std::span<const std::string> arguments);

// A positive whole number that fits in unsigned: digits only, no sign, no spaces.
std::optional<unsigned> parse_thread_count(std::string_view text);

// The help text, several lines, ending with a line end.
// The help text; `help` names the program and adds what the program's own users need to know.
std::string usage_text(const ProgramHelp& help = {});

}  // namespace intake::runner
