#include <new>
#include <string>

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

    // Only ended checks and the totals are reported: a reader gets one object per check. The
    // tool checked closes the report with the totals.
    void run_started(const RunStarted& event) override { tool_ = event.tool; }
    void check_started(std::size_t, const CheckEntry&) override {}

    void check_ended(CheckEnded event) override {
        // Built whole before any of it is written: a line is in the report entirely or not at
        // all, and a reader never meets half an object.
        std::string line;
        try {
            line = check_line(event, event.message, event.output);
        } catch (const std::bad_alloc&) {
            // The report goes on, and the totals still close it.
            line = check_line(event, stand_in(event.message), stand_in(event.output));
        }
        write_line(line);
    }

    void run_ended(const RunEnded& event) override {
        std::string line = "{\"passed\":" + std::to_string(event.passed) +
                           ",\"failed\":" + std::to_string(event.failed);
        if (event.ignored > 0)
            line += ",\"ignored\":" + std::to_string(event.ignored);
        if (!event.interrupted_by.empty()) {
            line += ",\"not_run\":" + std::to_string(event.not_run) + ",\"interrupted\":";
            text::append_json_quoted(event.interrupted_by, line);
        }
        if (!tool_.empty()) {
            line += ",\"tool\":";
            text::append_json_quoted(tool_, line);
        }
        line += "}\n";
        write_line(line);
    }

  private:
    // The check's line; `message` and `output` stand for the event's own.
    static std::string check_line(const CheckEnded& event, std::string_view message,
                                  std::string_view output) {
        const bool failed = event.outcome == Outcome::Failed;
        const std::string_view outcome = outcome_name(event.outcome);
        std::size_t size = 64 + text::json_quoted_size(event.entry->name) + outcome.size();
        if (failed)
            size += text::json_quoted_size(message) + text::json_quoted_size(event.location);
        if (!output.empty())
            size += text::json_quoted_size(output);
        std::string line;
        line.reserve(size);
        line += "{\"name\":";
        text::append_json_quoted(event.entry->name, line);
        line += ",\"outcome\":";
        text::append_json_quoted(outcome, line);
        if (failed) {
            line += ",\"message\":";
            text::append_json_quoted(message, line);
            line += ",\"location\":";
            text::append_json_quoted(event.location, line);
        }
        if (!output.empty()) {
            line += ",\"output\":";
            text::append_json_quoted(output, line);
        }
        if (!event.notes.empty()) {
            line += ",\"notes\":[";
            for (std::size_t i = 0; i < event.notes.size(); ++i) {
                if (i != 0)
                    line += ',';
                text::append_json_quoted(event.notes[i], line);
            }
            line += ']';
        }
        if (event.outcome == Outcome::Passed || failed)
            line += ",\"time\":" + seconds_text(event.time);
        append_tool_run(event, line);
        line += "}\n";
        return line;
    }

    // The recorded run of a failed check: what was run and how it ended, and with
    // --keep-homes the home kept and the command that repeats the run in it. Its texts are
    // bounded as the messages are.
    static void append_tool_run(const CheckEnded& event, std::string& line) {
        if (event.outcome != Outcome::Failed || !event.tool_run)
            return;
        const ToolRun& run = *event.tool_run;
        line += ",\"command\":";
        text::append_json_quoted(shell_words(run), line);
        if (run.status && run.status->code())
            line += ",\"exit_code\":" + std::to_string(*run.status->code());
        line += ",\"stdout\":";
        text::append_json_quoted(run.stdout_text, line);
        line += ",\"stderr\":";
        text::append_json_quoted(run.stderr_text, line);
        if (!run.start_hint.empty()) {
            line += ",\"hint\":";
            text::append_json_quoted(run.start_hint, line);
        }
        if (!event.kept_homes.empty()) {
            line += ",\"kept_home\":";
            text::append_json_quoted(text::path_to_utf8(event.kept_homes.front()), line);
            line += ",\"repeat\":";
            text::append_json_quoted(repeat_command_here(run), line);
        }
    }

    // What is reported instead of a text too large to escape in the memory left.
    static std::string stand_in(std::string_view text) {
        if (text.empty())
            return {};
        return "(" + std::to_string(text.size()) +
               " bytes that could not be reported: out of memory)";
    }

    void write_line(std::string_view line) {
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        out_.flush();
    }

    std::ostream& out_;
    std::string_view tool_;  // lives as long as the run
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
