#pragma once

// Reporters: the human and JSON forms of one stream of run events. The runner calls them from
// one thread only, in the order run_started, then check_started / check_ended per check, then
// run_ended. A reporter flushes after every event, so its stream's state tells whether the report
// so far was written.

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.hpp"

namespace intake::runner {

// NotRun: selected to run, but never started because the run was interrupted first.
enum class Outcome { Passed, Failed, Ignored, NotRun };

struct RunStarted {
    std::size_t to_run = 0;        // checks that will run
    std::size_t ignored = 0;       // selected but marked ignored, so not run
    std::size_t filtered_out = 0;  // left out by the filters, --skip or --ignored
    unsigned threads = 1;          // most checks running at a time
};

struct CheckEnded {
    std::size_t index = 0;  // position in the table
    const CheckEntry* entry = nullptr;
    Outcome outcome = Outcome::Passed;
    std::string message;             // Failed: the message, whole
    std::string location;            // Failed: file:line:column of the failing step
    std::string output;              // what the check wrote, when it is to be shown; else empty
    std::vector<std::string> notes;  // what the check noted with note(), whatever its outcome
};

struct RunEnded {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t not_run = 0;
    std::string_view interrupted_by;  // the interrupt that cut the run short, e.g. "SIGINT"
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
};

// "check NAME ... ok" lines, then failure sections, the failed names, after an interrupt the
// names of the checks not run, and "checks: N passed, N failed[, N ignored]".
std::unique_ptr<Reporter> make_human_reporter(std::ostream& out);

// One JSON object a line: one per ended check (with "notes":[...] when it noted anything), then
// {"passed":N,"failed":N[,"ignored":N]}, the last with "not_run":N and "interrupted":"SIGINT" added
// after an interrupt.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

// --list: one name a line.
void write_list_human(std::ostream& out, std::span<const CheckEntry* const> entries);
// --list --format json: one object a line with the name and source position.
void write_list_json(std::ostream& out, std::span<const CheckEntry* const> entries);

// "file:line:column" of a check's own position.
std::string location_text(const SourcePosition& position);
// "file:line:column" of a failing step.
std::string location_text(const std::source_location& where);

}  // namespace intake::runner
