#include <cstdio>

#include "runner/report.hpp"
#include "text/lossy_utf8.hpp"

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
        out_ << "{\"name\":" << json_quoted(event.entry->name)
             << ",\"outcome\":" << json_quoted(outcome_name(event.outcome));
        if (event.outcome == Outcome::Failed) {
            out_ << ",\"message\":" << json_quoted(event.message)
                 << ",\"location\":" << json_quoted(event.location);
        }
        if (!event.output.empty())
            out_ << ",\"output\":" << json_quoted(event.output);
        out_ << "}\n";
        out_.flush();
    }

    void run_ended(const RunEnded& event) override {
        out_ << "{\"passed\":" << event.passed << ",\"failed\":" << event.failed;
        if (event.ignored > 0)
            out_ << ",\"ignored\":" << event.ignored;
        if (!event.interrupted_by.empty()) {
            out_ << ",\"not_run\":" << event.not_run
                 << ",\"interrupted\":" << json_quoted(event.interrupted_by);
        }
        out_ << "}\n";
        out_.flush();
    }

  private:
    std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
    return std::make_unique<JsonReporter>(out);
}

void write_list_json(std::ostream& out, std::span<const CheckEntry* const> entries) {
    for (const CheckEntry* entry : entries) {
        const SourcePosition& position = entry->position;
        out << "{\"name\":" << json_quoted(entry->name)
            << ",\"file\":" << json_quoted(position.file != nullptr ? position.file : "")
            << ",\"start_line\":" << position.start_line
            << ",\"start_column\":" << position.start_column
            << ",\"end_line\":" << position.end_line << ",\"end_column\":" << position.end_column
            << "}\n";
    }
    out.flush();
}

std::string json_quoted(std::string_view text) {
    // JSON text must be Unicode: ill-formed bytes become U+FFFD rather than passing through.
    std::string decoded;
    if (!text::is_valid_utf8(text)) {
        decoded = text::decode_lossy(text);
        text = decoded;
    }

    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    quoted += escape;
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace intake::runner
