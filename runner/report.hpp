#pragma once

// Reporters: the human, JSON, TAP and JUnit forms of one stream of run events. The runner calls
// them from one thread only, in the order run_started, then check_started / check_ended per
// check, then run_ended. A reporter on standard output flushes after every event, so its stream's
// state tells whether the report so far was written; a file reporter writes its file at
// run_ended and says through wrote_all() whether that worked.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "runner/check.hpp"
#include "runner/tool_run.hpp"

namespace intake::runner {

// NotRun: selected to run, but never started because the run was interrupted first.
enum class Outcome { Passed, Failed, Ignored, NotRun };

struct RunStarted {
    std::size_t to_run = 0;        // checks that will run
    std::size_t ignored = 0;       // selected but marked ignored, so not run
    std::size_t filtered_out = 0;  // left out by the filters, --skip or --ignored
    unsigned threads = 1;          // most checks running at a time
    std::string_view tool;         // the program the checks run, for the reports; may be empty
};

struct CheckEnded {
    std::size_t index = 0;  // position in the table
    const CheckEntry* entry = nullptr;
    Outcome outcome = Outcome::Passed;
    std::string message;              // Failed: the message, whole
    std::string location;             // Failed: file:line:column of the failing step
    std::string output;               // what the check wrote, when it is to be shown; else empty
    std::chrono::nanoseconds time{};  // wall time of a check that ran
    bool setup_failure = false;       // Failed in a setup step ("called `Result::unwrap()`...")
    std::optional<ToolRun> tool_run;  // the program run the check recorded, if any
    std::vector<std::filesystem::path> kept_homes;  // --keep-homes: homes left for inspection
    std::vector<std::string> notes;  // what the check noted with note(), whatever its outcome
};

struct RunEnded {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t not_run = 0;
    std::string_view interrupted_by;  // the interrupt that cut the run short, e.g. "SIGINT"
    std::chrono::nanoseconds time{};  // wall time of the whole run
};

class Reporter {
  public:
    virtual ~Reporter() = default;
    virtual void run_started(const RunStarted& event) = 0;
    virtual void check_started(std::size_t index, const CheckEntry& entry) = 0;
    // By value: a reporter that keeps the event takes it over rather than copying a message,
    // which holds whatever the tool wrote and may be large.
    virtual void check_ended(CheckEnded event) = 0;
    virtual void run_ended(const RunEnded& event) = 0;
    // False when a file report could not be written; the reporter said why.
    virtual bool wrote_all() const { return true; }
};

// Passes every event to each of the reporters in turn.
std::unique_ptr<Reporter> make_reporter_group(std::vector<std::unique_ptr<Reporter>> reporters);

// The reporter, with every ended check passed on in table order whatever order the checks end
// in: a check is held back until those announced before it have ended.
std::unique_ptr<Reporter> in_table_order(std::unique_ptr<Reporter> reporter);

// "check NAME ... ok" lines, then failure sections (each with the run of the tool the check
// recorded: the command, how it ended, what it wrote), the failed names, after an interrupt the
// names of the checks not run, and "checks: N passed, N failed[, N ignored]". With
// `show_output`, passing checks get such a section too. With `color`, outcomes are coloured with
// terminal escape sequences.
std::unique_ptr<Reporter> make_human_reporter(std::ostream& out, bool color = false,
                                              bool show_output = false);

// One JSON object a line: one per ended check (with "notes":[...] when it noted anything), then
// {"passed":N,"failed":N[,"ignored":N]}, the last with "not_run":N and "interrupted":"SIGINT" added
// after an interrupt.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

// TAP version 13 on `out`: the plan, one test point per check, a YAML block with each; checks
// not run after an interrupt are skipped.
std::unique_ptr<Reporter> make_tap_reporter(std::ostream& out);

// A JUnit XML file written at run_ended, to a temporary name first and then renamed into place;
// a link is followed and the file it names replaced. What is not a regular file (a device, a
// FIFO, a console) is written into instead, and the file that standard output or error already
// is gets the report through that stream, after what was written there. The report's folder is
// made and a scratch file tried in it here, before any check starts: the error says what failed.
// `properties` (name, value) go into the test suite's <properties>. A failure to write at the end
// is reported on `err` as one line, "PROGRAM: error: ...", naming the file.
Result<std::unique_ptr<Reporter>> make_junit_reporter(
    std::filesystem::path file, std::vector<std::pair<std::string, std::string>> properties,
    std::ostream& out, std::ostream& err, std::string_view program);

// --list: one name a line.
void write_list_human(std::ostream& out, std::span<const CheckEntry* const> entries);
// --list --format json: one object a line with the name and source position.
void write_list_json(std::ostream& out, std::span<const CheckEntry* const> entries);

// "file:line:column" of a check's own position.
std::string location_text(const SourcePosition& position);
// "file:line:column" of a failing step.
std::string location_text(const std::source_location& where);

// Seconds with three decimals and a '.', whatever the locale: "12.345".
std::string seconds_text(std::chrono::nanoseconds time);

// The first line of a message, for a one-line summary of it.
std::string_view first_line(std::string_view message);

// "exit code N", "signal N" or the error that ended the recorded run.
std::string ending_text(const ToolRun& run);

}  // namespace intake::runner
