#pragma once

// Reporters: the human, JSON, TAP and JUnit forms of one stream of run events. The runner calls
// them from one thread only, in the order run_started, check_finished per check as it ends and
// check_ended per check in table order (interleaved: a check's check_ended never comes before
// its check_finished), with check_still_running between them, then run_ended. A reporter on
// standard output flushes after every event, so its stream's state tells whether the report so far
// was written; a file reporter writes its file at run_ended and says through wrote_all() whether
// that worked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"
#include "base/text/seconds_text.hpp"
#include "runner/check.hpp"
#include "runner/check_outcome.hpp"

namespace intake::runner {

struct RunStarted {
    std::size_t to_run = 0;        // checks that will run
    std::size_t filtered_out = 0;  // left out by the filters and --skip
    unsigned threads = 1;          // most checks running at a time
    std::string_view tool;         // the program the checks run, for the reports; may be empty
    RoundPlan rounds{};            // --repeat, --until-fail
};

// With --repeat, after each round: which checks failed in it, in table order.
struct RoundEnded {
    std::uint64_t round = 0;  // counted from 1
    RoundPlan plan{};
    std::span<const std::string_view> failed;
    std::uint64_t failed_rounds = 0;     // so far, this one included
    std::chrono::nanoseconds elapsed{};  // since the run started
};

struct RunEnded {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t not_run = 0;
    std::string_view interrupted_by;  // the interrupt that cut the run short, e.g. "SIGINT"
    std::chrono::nanoseconds time{};  // wall time of the whole run
    // With --repeat: the rounds started (the last maybe cut short by an interrupt), and those
    // in which a check failed.
    std::uint64_t rounds = 0;
    std::uint64_t failed_rounds = 0;
};

// The runner hands every check's end over twice: at once as it ends, and in table order, whatever
// order the checks end in; each outcome stays where it is until run_ended has returned, so a
// reporter may keep a pointer to it.
class Reporter {
  public:
    virtual ~Reporter() = default;
    virtual void run_started(const RunStarted& event) = 0;
    // As the check ends, for a report that shows progress.
    virtual void check_finished(const CheckOutcome&) {}
    virtual void check_ended(const CheckOutcome& outcome) = 0;
    // A check has run for `elapsed` and goes on. True when the report showed it; the runner
    // tells standard error otherwise.
    virtual bool check_still_running(std::string_view, std::chrono::seconds) { return false; }
    virtual void run_ended(const RunEnded& event) = 0;
    // With --repeat, as each round ends; every check's check_finished and check_ended come
    // after the last round, once per check with its rounds' counts.
    virtual void round_ended(const RoundEnded&) {}
    // False when a file report could not be written; the reporter said why.
    virtual bool wrote_all() const { return true; }
};

// Passes every event to each of the reporters in turn.
std::unique_ptr<Reporter> make_reporter_group(std::vector<std::unique_ptr<Reporter>> reporters);

// "check NAME ... ok" lines as the checks end, "still running: NAME (15 s)" lines between them,
// then failure sections in table order (each with its context's one-line fields first, then
// the message, then the streams the message does not already hold), the failed names, after an
// interrupt the names of the checks not run, and "checks: N passed, N failed". With `show_output`,
// passing checks get such a section too. With `color`, outcomes are coloured with terminal escape
// sequences. With --repeat: a line per round in which a check failed and now and then one while
// rounds pass, then each check's line with its counts ("ok (200 rounds)", "FAILED (failed 3 of
// 200 rounds, first in round 17)"), its first failure's section, and the rounds run.
std::unique_ptr<Reporter> make_human_reporter(std::ostream& out, bool color = false,
                                              bool show_output = false);

// One JSON object a line: one per ended check, with its failure's context, then
// {"passed":N,"failed":N}, the last with "not_run":N and "interrupted":"SIGINT" added after an
// interrupt. With --repeat each check's line adds "rounds" and "failed_rounds" (and a failure
// "first_failed_round", whose message and context it has), and the last line the same two.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

// TAP version 13 on `out`: the plan, one test point per check, a YAML block with each; checks
// not run after an interrupt are skipped; a check running long is named in a "# " comment.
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

// The first line of a message, for a one-line summary of it.
std::string_view first_line(std::string_view message);

// "setup", "lookup", "spawn", "check" (an expectation) or "fault".
std::string_view ending_name(Ending ending);

}  // namespace intake::runner
