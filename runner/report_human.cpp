#include <algorithm>
#include <utility>
#include <vector>

#include "runner/report.hpp"
#include "runner/shell_command.hpp"
#include "text/path_text.hpp"
#include "text/visible_text.hpp"

namespace intake::runner {

namespace {

std::string count_of(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// A passing check that took this long shows its time.
constexpr std::chrono::seconds kSlowCheck{1};

// Terminal colours (SGR): green, red, yellow.
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kPlain = "\x1b[0m";

// Writes what a check reported (it may hold whatever the tool wrote) with its control characters
// shown, so that it cannot steer the terminal, and ends its last line when it does not end one
// itself.
void write_block(std::ostream& out, std::string_view text) {
    text::write_visible(text, out);
    if (!text.ends_with('\n'))
        out << '\n';
}

// One stream of a recorded run: "stdout: (empty)", or its name and its text below.
void write_stream(std::ostream& out, std::string_view name, std::string_view text) {
    if (text.empty()) {
        out << name << ": (empty)\n";
        return;
    }
    out << name << ":\n";
    write_block(out, text);
}

// The run a check recorded: how to run it again, how it ended, what it wrote, and a marker it
// wrote on the stream where it is not sought.
void write_tool_run(std::ostream& out, const ToolRun& run) {
    if (!run.start_hint.empty()) {
        out << "hint: ";
        write_block(out, run.start_hint);
    }
    // One line, whatever the paths in it hold.
    out << "command: " << text::visible_line(repeat_command_here(run)) << '\n';
    // A run that gave an error instead has it in the message already.
    out << "exit status: " << (run.status ? ending_text(run) : "none") << '\n';
    write_stream(out, "stdout", run.stdout_text);
    write_stream(out, "stderr", run.stderr_text);
    for (const std::string& marker : run.markers_on_stdout_only) {
        out << "note: \"";
        text::write_visible(marker, out);
        out << "\" was written to stdout, but it is sought on stderr\n";
    }
}

class HumanReporter final : public Reporter {
  public:
    HumanReporter(std::ostream& out, bool color, bool show_output)
        : out_(out), color_(color), show_output_(show_output) {}

    void run_started(const RunStarted& event) override {
        out_ << "running " << count_of(event.to_run, "check", "checks");
        if (event.to_run > 0)
            out_ << ", at most " << event.threads << " at a time";
        out_ << " (";
        if (event.ignored > 0)
            out_ << event.ignored << " ignored, ";
        out_ << event.filtered_out << " filtered out)\n";
        if (!event.tool.empty())
            out_ << "checking " << text::visible_line(event.tool) << '\n';
        out_.flush();
    }

    void check_started(std::size_t, const CheckEntry&) override {
        // Lines appear as checks end: with several running, a start line would be separated
        // from its result.
    }

    void check_ended(CheckEnded event) override {
        out_ << "check " << event.entry->name << " ... ";
        switch (event.outcome) {
            case Outcome::Passed:
                out_ << colored("ok", kGreen);
                if (event.time >= kSlowCheck)
                    out_ << " (" << seconds_text(event.time) << "s)";
                out_ << '\n';
                if (show_output_ && (!event.output.empty() || event.tool_run))
                    passes_with_output_.push_back(std::move(event));
                break;
            case Outcome::Failed:
                out_ << colored("FAILED", kRed) << " (" << seconds_text(event.time) << "s)\n";
                failures_.push_back(std::move(event));
                break;
            case Outcome::Ignored:
                out_ << colored("ignored", kYellow);
                if (event.entry->ignore_reason)
                    out_ << ", " << *event.entry->ignore_reason;
                out_ << '\n';
                break;
            case Outcome::NotRun:
                out_ << colored("not run", kYellow) << '\n';
                not_run_.push_back(event.entry->name);
                break;
        }
        out_.flush();
    }

    void run_ended(const RunEnded& event) override {
        // Checks end in any order; the sections follow the table.
        auto by_table_order = [](const CheckEnded& a, const CheckEnded& b) {
            return a.index < b.index;
        };
        std::sort(passes_with_output_.begin(), passes_with_output_.end(), by_table_order);
        std::sort(failures_.begin(), failures_.end(), by_table_order);

        if (!passes_with_output_.empty()) {
            out_ << "\noutput of passing checks:\n";
            for (const CheckEnded& pass : passes_with_output_) {
                out_ << "\n---- " << pass.entry->name << " ----\n";
                if (!pass.output.empty())
                    write_block(out_, pass.output);
                if (pass.tool_run)
                    write_tool_run(out_, *pass.tool_run);
            }
        }
        if (!failures_.empty()) {
            out_ << "\nfailures:\n";
            for (const CheckEnded& failure : failures_) {
                out_ << "\n---- " << failure.entry->name << " ----\n";
                if (!failure.output.empty()) {
                    out_ << "output:\n";
                    write_block(out_, failure.output);
                }
                out_ << "failed at: " << failure.location << '\n';
                out_ << "message:\n";
                write_block(out_, failure.message);
                if (failure.tool_run)
                    write_tool_run(out_, *failure.tool_run);
                write_kept_homes(failure);
            }
            out_ << "\nfailed checks:\n";
            for (const CheckEnded& failure : failures_) {
                out_ << "    " << failure.entry->name << '\n';
            }
        }
        if (!event.interrupted_by.empty()) {
            out_ << "\nthe run was interrupted by " << event.interrupted_by;
            if (not_run_.empty()) {
                out_ << '\n';
            } else {
                out_ << "; checks not run:\n";
                for (const std::string_view name : not_run_)
                    out_ << "    " << name << '\n';
            }
        }
        out_ << "\nchecks: " << event.passed << " passed, " << event.failed << " failed";
        if (event.ignored > 0)
            out_ << ", " << event.ignored << " ignored";
        out_ << '\n';
        out_.flush();
    }

  private:
    std::string colored(std::string_view text, std::string_view color) const {
        if (!color_)
            return std::string(text);
        return std::string(color) + std::string(text) + std::string(kPlain);
    }

    // With --keep-homes: where the home is, and one line to paste that runs the tool again.
    void write_kept_homes(const CheckEnded& failure) {
        // Escaped like the tool's output: a TMPDIR may hold a line break or an escape sequence.
        for (const std::filesystem::path& home : failure.kept_homes)
            out_ << "kept home: " << text::visible_line(text::path_to_utf8(home)) << '\n';
        if (!failure.kept_homes.empty() && failure.tool_run)
            out_ << "run it again: " << text::visible_line(repeat_command_here(*failure.tool_run))
                 << '\n';
    }

    std::ostream& out_;
    bool color_;
    bool show_output_;
    std::vector<CheckEnded> passes_with_output_;
    std::vector<CheckEnded> failures_;
    std::vector<std::string_view> not_run_;  // in table order: they are reported in it
};

}  // namespace

std::unique_ptr<Reporter> make_human_reporter(std::ostream& out, bool color, bool show_output) {
    return std::make_unique<HumanReporter>(out, color, show_output);
}

void write_list_human(std::ostream& out, std::span<const CheckEntry* const> entries) {
    for (const CheckEntry* entry : entries)
        out << entry->name << '\n';
    out.flush();
}

}  // namespace intake::runner
