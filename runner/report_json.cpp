#include "runner/report.hpp"
#include "runner/shell_command.hpp"
#include "text/json_string.hpp"
#include "text/path_text.hpp"

namespace intake::runner {

namespace {

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return "passed";
        case Outcome::Failed:
            return "failed";
        case Outcome::Ignored:
            return "ignored";
        case Outcome::NotRun:
            return "not_run";
    }
    return "unknown";
}

class JsonReporter final : public Reporter {
  public:
    explicit JsonReporter(std::ostream& out) : out_(out) {}

    // Only ended checks and the totals are reported: a reader gets one object per check.
    void run_started(const RunStarted&) override {}
    void check_started(std::size_t, const CheckEntry&) override {}

    void check_ended(CheckEnded event) override {
        out_ << "{\"name\":" << text::json_quoted(event.entry->name)
             << ",\"outcome\":" << text::json_quoted(outcome_name(event.outcome));
        if (event.outcome == Outcome::Failed) {
            out_ << ",\"message\":" << text::json_quoted(event.message)
                 << ",\"location\":" << text::json_quoted(event.location);
        }
        if (!event.output.empty())
            out_ << ",\"output\":" << text::json_quoted(event.output);
        if (event.outcome == Outcome::Passed || event.outcome == Outcome::Failed)
            out_ << ",\"time\":" << seconds_text(event.time);
        write_tool_run(event);
        out_ << "}\n";
        out_.flush();
    }

    void run_ended(const RunEnded& event) override {
        out_ << "{\"passed\":" << event.passed << ",\"failed\":" << event.failed;
        if (event.ignored > 0)
            out_ << ",\"ignored\":" << event.ignored;
        if (!event.interrupted_by.empty()) {
            out_ << ",\"not_run\":" << event.not_run
                 << ",\"interrupted\":" << text::json_quoted(event.interrupted_by);
        }
        out_ << "}\n";
        out_.flush();
    }

  private:
    // The recorded run of a failed check: what was run and how it ended, and with
    // --keep-homes the home kept and the command that repeats the run in it.
    void write_tool_run(const CheckEnded& event) {
        if (event.outcome != Outcome::Failed || !event.tool_run)
            return;
        const ToolRun& run = *event.tool_run;
        out_ << ",\"command\":" << text::json_quoted(shell_words(run));
        if (run.status && run.status->code())
            out_ << ",\"exit_code\":" << *run.status->code();
        out_ << ",\"stdout\":" << text::json_quoted(run.stdout_text)
             << ",\"stderr\":" << text::json_quoted(run.stderr_text);
        if (!event.kept_homes.empty()) {
            out_ << ",\"kept_home\":"
                 << text::json_quoted(text::path_to_utf8(event.kept_homes.front()))
                 << ",\"repeat\":" << text::json_quoted(repeat_command_here(run));
        }
    }

    std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
    return std::make_unique<JsonReporter>(out);
}

void write_list_json(std::ostream& out, std::span<const CheckEntry* const> entries) {
    for (const CheckEntry* entry : entries) {
        const SourcePosition& position = entry->position;
        out << "{\"name\":" << text::json_quoted(entry->name)
            << ",\"file\":" << text::json_quoted(position.file != nullptr ? position.file : "")
            << ",\"start_line\":" << position.start_line
            << ",\"start_column\":" << position.start_column
            << ",\"end_line\":" << position.end_line << ",\"end_column\":" << position.end_column
            << "}\n";
    }
    out.flush();
}

}  // namespace intake::runner
