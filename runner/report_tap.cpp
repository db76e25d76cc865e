// The TAP version 13 report, which every harness reads (Test::Harness before 3.48 knows no later
// version): a test point per check, with a YAML block.

#include "base/text/json_string.hpp"
#include "runner/report.hpp"

namespace intake::runner {

namespace {

// A description may not hold '#' unescaped, which would start a directive.
std::string tap_description(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // The backslash is escaped as well, so that one already in a name is not read as escaping
        // what follows: a#b\c becomes a\#b\\c.
        if (c == '#' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A JSON string is a YAML double-quoted scalar.
std::string yaml_line(std::string_view key, std::string_view value) {
    // Quoting turns a line break in the value into \n, so a message of many lines stays one entry
    // and cannot end the block early.
    return "  " + std::string(key) + ": " + text::json_quoted(value) + "\n";
}

class TapReporter final : public Reporter {
  public:
    explicit TapReporter(std::ostream& out) : out_(out) {}

    void run_started(const RunStarted& event) override {
        plan_ = event.rounds;
        out_ << "TAP version 13\n";
        if (event.to_run == 0) {
            out_ << "1..0 # SKIP no check selected\n";
        } else {
            out_ << "1.." << event.to_run << '\n';
        }
        out_.flush();
    }

    void check_ended(const CheckOutcome& outcome) override {
        const std::size_t number = ++count_;
        const std::string description = tap_description(outcome.entry->name);
        switch (outcome.verdict) {
            case Verdict::Passed:
                out_ << "ok " << number << " - " << description << '\n';
                out_ << "  ---\n"
                     << "  time: " << text::seconds_text(outcome.time) << '\n';
                write_rounds(outcome);
                write_notes(outcome);
                out_ << "  ...\n";
                break;
            case Verdict::Failed:
                out_ << "not ok " << number << " - " << description << '\n';
                out_ << "  ---\n"
                     << yaml_line("message", outcome.message) << yaml_line("at", outcome.location)
                     << "  time: " << text::seconds_text(outcome.time) << '\n';
                write_rounds(outcome);
                write_context(outcome);
                out_ << "  ...\n";
                break;
            case Verdict::NotRun:
                out_ << "ok " << number << " - " << description << " # SKIP interrupted\n";
                break;
        }
        out_.flush();
    }

    // A comment line between test points, which every harness passes over.
    bool check_still_running(std::string_view name, std::chrono::seconds elapsed) override {
        out_ << "# still running: " << tap_description(name) << " (" << elapsed.count() << " s)\n";
        out_.flush();
        return true;
    }

    // A round in which a check failed, as a comment between the test points.
    void round_ended(const RoundEnded& event) override {
        if (event.failed.empty())
            return;
        out_ << "# round " << event.round << " failed:";
        for (const std::string_view name : event.failed)
            out_ << ' ' << tap_description(name);
        out_ << '\n';
        out_.flush();
    }

    void run_ended(const RunEnded& event) override {
        if (!event.interrupted_by.empty()) {
            out_ << "# the run was interrupted by " << event.interrupted_by;
            if (plan_.repeating())
                out_ << " in round " << event.rounds;
            out_ << '\n';
        }
        if (plan_.repeating())
            out_ << "# rounds: " << event.rounds << " run, " << event.failed_rounds << " failed\n";
        out_ << "# checks: " << event.passed << " passed, " << event.failed << " failed in "
             << text::seconds_text(event.time) << "s\n";
        out_.flush();
    }

  private:
    // With --repeat: the counts, and for a failure which round its message and context are of.
    void write_rounds(const CheckOutcome& outcome) {
        if (!plan_.repeating())
            return;
        out_ << "  rounds: " << outcome.rounds << "\n  failed_rounds: " << outcome.failed_rounds
             << '\n';
        if (outcome.failed_rounds > 0)
            out_ << "  first_failed_round: " << outcome.first_failed_round << '\n';
    }

    // A passing check's notes, as one list.
    void write_notes(const CheckOutcome& outcome) {
        std::string notes;
        for (const ContextField& field : outcome.fields) {
            if (field.kind == FieldKind::Note)
                notes += "    - " + text::json_quoted(field.value) + "\n";
        }
        if (!notes.empty())
            out_ << "  notes:\n" << notes;
    }

    // A YAML mapping takes each key once: the notes become one list.
    void write_context(const CheckOutcome& outcome) {
        for (const ContextField& field : outcome.fields) {
            if (field.kind != FieldKind::Note)
                out_ << yaml_line(field.key, field.value);
        }
        write_notes(outcome);
    }

    std::ostream& out_;
    std::size_t count_ = 0;
    RoundPlan plan_{};
};

}  // namespace

std::unique_ptr<Reporter> make_tap_reporter(std::ostream& out) {
    return std::make_unique<TapReporter>(out);
}

}  // namespace intake::runner
