#include <new>
#include <string>

#include "base/text/json_string.hpp"
#include "runner/report.hpp"

namespace intake::runner {

namespace {

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return "passed";
        case Verdict::Failed:
            return "failed";
        case Verdict::NotRun:
            return "not_run";
    }
    return "unknown";
}

class JsonReporter final : public Reporter {
  public:
    explicit JsonReporter(std::ostream& out) : out_(out) {}

    // Only ended checks and the totals are reported: a reader gets one object per check. The
    // tool checked closes the report with the totals.
    void run_started(const RunStarted& event) override {
        tool_ = event.tool;
        repeating_ = event.rounds.repeating();
    }
    void check_ended(const CheckOutcome& outcome) override {
        // Built whole before any of it is written: a line is in the report entirely or not at
        // all, and a reader never meets half an object.
        std::string line;
        try {
            line = check_line(outcome, repeating_, false);
        } catch (const std::bad_alloc&) {
            // The report goes on, and the totals still close it.
            line = check_line(outcome, repeating_, true);
        }
        write_line(line);
    }

    void run_ended(const RunEnded& event) override {
        std::string line = "{\"passed\":" + std::to_string(event.passed) +
                           ",\"failed\":" + std::to_string(event.failed);
        if (repeating_) {
            line += ",\"rounds\":" + std::to_string(event.rounds) +
                    ",\"failed_rounds\":" + std::to_string(event.failed_rounds);
        }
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
    // The check's line; with `stand_ins`, each large text is replaced by a note of its size.
    static std::string check_line(const CheckOutcome& outcome, bool repeating, bool stand_ins) {
        auto append_text = [&](std::string_view text, std::string& line) {
            if (stand_ins) {
                text::append_json_quoted(stand_in(text), line);
            } else {
                text::append_json_quoted(text, line);
            }
        };
        const bool failed = outcome.verdict == Verdict::Failed;
        // Reserved whole: the line may hold megabytes of what the tool wrote, and doubling the
        // buffer as it grows would take twice that.
        std::size_t size =
            256 + text::json_quoted_size(outcome.message) + text::json_quoted_size(outcome.output);
        for (const ContextField& field : outcome.fields)
            size += field.key.size() + text::json_quoted_size(field.value) + 8;
        std::string line;
        line.reserve(stand_ins ? 4096 : size);
        line += "{\"name\":";
        text::append_json_quoted(outcome.entry->name, line);
        line += ",\"outcome\":";
        text::append_json_quoted(verdict_name(outcome.verdict), line);
        if (failed) {
            line += ",\"message\":";
            append_text(outcome.message, line);
            line += ",\"location\":";
            text::append_json_quoted(outcome.location, line);
            line += ",\"ending\":";
            text::append_json_quoted(ending_name(outcome.ending), line);
        }
        if (!outcome.output.empty()) {
            line += ",\"output\":";
            append_text(outcome.output, line);
        }
        if (outcome.verdict != Verdict::NotRun)
            line += ",\"time\":" + text::seconds_text(outcome.time);
        if (repeating) {
            // A failure's message and context are its first failed round's.
            line += ",\"rounds\":" + std::to_string(outcome.rounds) +
                    ",\"failed_rounds\":" + std::to_string(outcome.failed_rounds);
            if (outcome.failed_rounds > 0)
                line += ",\"first_failed_round\":" + std::to_string(outcome.first_failed_round);
        }
        append_context(outcome, append_text, line);
        line += "}\n";
        return line;
    }

    // The failure's context; a passing check's only its notes and the fields reported whatever
    // the verdict (the rest is the human report's to show, with --show-output).
    template <class AppendText>
    static void append_context(const CheckOutcome& outcome, AppendText& append_text,
                               std::string& line) {
        const bool failed = outcome.verdict == Verdict::Failed;
        std::vector<std::string_view> notes;
        for (const ContextField& field : outcome.fields) {
            if (field.kind == FieldKind::Note) {
                notes.push_back(field.value);
                continue;
            }
            if (!failed && !field.whatever_the_verdict)
                continue;
            line += ",\"" + std::string(field.key) + "\":";
            if (field.is_stream()) {
                append_text(field.value, line);
            } else {
                text::append_json_quoted(field.value, line);
            }
            for (const auto& [key, number] : field.numbers) {
                line += ",\"" + key + "\":" + std::to_string(number);
            }
        }
        if (notes.empty())
            return;
        line += ",\"notes\":[";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (i != 0)
                line += ',';
            text::append_json_quoted(notes[i], line);
        }
        line += ']';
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
    bool repeating_ = false;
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
