// The TAP version 13 report, which every harness reads (Test::Harness before 3.48 knows no later
// version): a test point per check, with a YAML block.

#include "runner/report.hpp"
#include "runner/shell_command.hpp"
#include "text/json_string.hpp"
#include "text/path_text.hpp"

namespace intake::runner {

namespace {

// A description may not hold '#' unescaped, which would start a directive.
std::string tap_description(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '#' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A JSON string is a YAML double-quoted scalar.
std::string yaml_line(std::string_view key, std::string_view value) {
    return "  " + std::string(key) + ": " + text::json_quoted(value) + "\n";
}

class TapReporter final : public Reporter {
  public:
    explicit TapReporter(std::ostream& out) : out_(out) {}

    void run_started(const RunStarted& event) override {
        out_ << "TAP version 13\n";
        const std::size_t planned = event.to_run + event.ignored;
        if (planned == 0) {
            out_ << "1..0 # SKIP no check selected\n";
        } else {
            out_ << "1.." << planned << '\n';
        }
        out_.flush();
    }

    void check_started(std::size_t, const CheckEntry&) override {}

    void check_ended(CheckEnded event) override {
        const std::size_t number = ++count_;
        const std::string description = tap_description(event.entry->name);
        switch (event.outcome) {
            case Outcome::Passed:
                out_ << "ok " << number << " - " << description << '\n';
                out_ << "  ---\n"
                     << "  time: " << seconds_text(event.time) << "\n  ...\n";
                break;
            case Outcome::Failed:
                out_ << "not ok " << number << " - " << description << '\n';
                out_ << "  ---\n"
                     << yaml_line("message", event.message) << yaml_line("at", event.location)
                     << "  time: " << seconds_text(event.time) << '\n';
                if (event.tool_run) {
                    out_ << yaml_line("command", shell_words(*event.tool_run))
                         << yaml_line("exit_status", ending_text(*event.tool_run));
                }
                for (const auto& home : event.kept_homes)
                    out_ << yaml_line("kept_home", text::path_to_utf8(home));
                if (event.tool_run && !event.kept_homes.empty())
                    out_ << yaml_line("repeat", repeat_command_here(*event.tool_run));
                out_ << "  ...\n";
                break;
            case Outcome::Ignored:
                out_ << "ok " << number << " - " << description << " # SKIP ignored";
                if (event.entry->ignore_reason)
                    out_ << ": " << *event.entry->ignore_reason;
                out_ << '\n';
                break;
            case Outcome::NotRun:
                out_ << "ok " << number << " - " << description << " # SKIP interrupted\n";
                break;
        }
        out_.flush();
    }

    void run_ended(const RunEnded& event) override {
        if (!event.interrupted_by.empty())
            out_ << "# the run was interrupted by " << event.interrupted_by << '\n';
        out_ << "# checks: " << event.passed << " passed, " << event.failed << " failed in "
             << seconds_text(event.time) << "s\n";
        out_.flush();
    }

  private:
    std::ostream& out_;
    std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_tap_reporter(std::ostream& out) {
    return std::make_unique<TapReporter>(out);
}

}  // namespace intake::runner
