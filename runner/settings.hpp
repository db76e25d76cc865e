#pragma once

// The run's own settings, beyond the command line's selection: how many checks run at a time,
// the JUnit report's file, colour, and the limits on every run of a program. Read once, from the
// command line and the environment, before any check starts; a bad value is refused there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.hpp"
#include "runner/options.hpp"

namespace intake::this_process {
class ProcessLifetime;
}

namespace intake::runner {

inline constexpr const char* kThreadsVariable = "INTAKE_THREADS";
inline constexpr const char* kJunitVariable = "INTAKE_JUNIT";
inline constexpr const char* kRunTimeoutVariable = "INTAKE_RUN_TIMEOUT";
inline constexpr const char* kOutputLimitVariable = "INTAKE_OUTPUT_LIMIT";
inline constexpr std::chrono::seconds kDefaultRunTimeout{60};
inline constexpr std::size_t kMinOutputLimit = 2;  // one byte of the start, one of the end
inline constexpr std::size_t kMaxOutputLimit = std::size_t{1} << 30;
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{1} << 20;

// More rounds than this are a slip of the keyboard more likely than a plan; --until-fail runs
// without a bound.
inline constexpr std::uint64_t kMaxRounds = 1'000'000;

// How many rounds of the selected checks run, one after another.
struct RoundPlan {
    std::uint64_t most = 1;   // 0: no bound (--until-fail without --repeat)
    bool until_fail = false;  // stop after the first round in which a check failed
    // One round is the plain run, reported as such.
    bool repeating() const { return most != 1; }
};

// Where the time limit of a run came from, for the hint of a run cut off at it.
enum class TimeLimitSource { Default, Variable, Option };

struct Settings {
    unsigned threads = 1;
    std::optional<std::filesystem::path> junit_file;
    bool color = false;
    bool keep_failed_homes = false;  // --keep-homes
    bool show_output = false;        // --show-output: passing checks' output too
    std::chrono::milliseconds run_time_limit{kDefaultRunTimeout};  // zero: none
    TimeLimitSource run_time_limit_source = TimeLimitSource::Default;
    std::size_t output_limit = kDefaultOutputLimit;
    bool confine = false;  // --confine: each run may write only inside its isolated home
    RoundPlan rounds{};    // --repeat, --until-fail
    bool fail_on_left_running = false;  // --leftovers fail: a run that left processes fails
    // The process the run belongs to, which owns what its checks' runs need; none outside a run.
    this_process::ProcessLifetime* process = nullptr;
};

// The settings from `options` and the environment. `out_is_terminal` tells --color auto whether
// the report goes to a terminal. A refused value gives an InvalidInput error whose display() is
// one line naming the value and where it came from.
Result<Settings> read_settings(const RunnerOptions& options, bool out_is_terminal);

// The settings of the run: inside a check, the ones the runner read before it started;
// elsewhere, the defaults. A copy, so that no defaults need to live anywhere.
Settings current_settings();

// What --color auto looks at.
struct ColorEnvironment {
    std::optional<std::string> no_color;        // NO_COLOR
    std::optional<std::string> clicolor_force;  // CLICOLOR_FORCE
    std::optional<std::string> term;            // TERM
    bool stdout_is_terminal = false;
    std::optional<std::string> force_color{};  // FORCE_COLOR
};

// --color always or never decides alone. With auto: NO_COLOR set and not empty, no colour; else
// CLICOLOR_FORCE or FORCE_COLOR set to anything but "" and "0", colour; else colour when standard
// output is a terminal whose TERM is not "dumb".
bool use_color(ColorChoice choice, const ColorEnvironment& environment);

// --threads, else INTAKE_THREADS when set, else the CPUs this process may run on. A bad variable
// value gives an InvalidInput error naming the value and the variable.
Result<unsigned> resolve_thread_count(const RunnerOptions& options,
                                      const std::optional<std::string>& variable_value);

// INTAKE_RUN_TIMEOUT or --timeout (`source` names which in the refusal): whole seconds from 0
// (no limit) to a day; 60 when unset.
Result<std::chrono::milliseconds> parse_run_timeout(std::optional<std::string_view> value,
                                                    std::string_view source = kRunTimeoutVariable);

// INTAKE_OUTPUT_LIMIT: a whole number of bytes, or of KiB or MiB with a K or M after it (either
// case), from 2 to 1024M; 1M when unset.
Result<std::size_t> parse_output_limit(std::optional<std::string_view> value);

}  // namespace intake::runner
