#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/visible_text.hpp"
#include "runner/report.hpp"
#include "runner/rounds.hpp"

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

// A check's section: its context's one-line fields first, so that how the run ended shows
// within a few lines however long the message is, then the message, then each stream the
// message does not already hold.
void write_section(std::ostream& out, const CheckOutcome& outcome) {
    out << "\n---- " << outcome.entry->name << " ----\n";
    if (outcome.failed_rounds > 0)
        out << "rounds: " << failed_rounds_text(outcome) << '\n';
    if (outcome.verdict == Verdict::Failed)
        out << "failed at: " << outcome.location << '\n';
    for (const ContextField& field : outcome.fields) {
        if (field.is_stream())
            continue;
        // One line, whatever the paths and the tool's words in it hold.
        out << field.shown_label() << ": " << text::visible_line(field.value) << '\n';
    }
    if (!outcome.output.empty()) {
        out << "output:\n";
        write_block(out, outcome.output);
    }
    if (outcome.verdict == Verdict::Failed) {
        out << "message:\n";
        write_block(out, outcome.message);
    }
    for (const ContextField& field : outcome.fields) {
        if (!field.is_stream())
            continue;
        if (!field.value.empty() && outcome.message.find(field.value) != std::string::npos) {
            out << field.shown_label() << ": (shown in the message)\n";
        } else {
            write_stream(out, field.shown_label(), field.value);
        }
    }
}

bool has_stream(const CheckOutcome& outcome) {
    return std::any_of(outcome.fields.begin(), outcome.fields.end(),
                       [](const ContextField& field) { return field.is_stream(); });
}

// What --repeat and --until-fail ask for, in words.
std::string plan_text(const RoundPlan& plan) {
    if (plan.most == 0)
        return "until a round fails (an interrupt stops it)";
    std::string text = std::to_string(plan.most) + " rounds";
    if (plan.until_fail)
        text = "at most " + text + ", until a round fails";
    return text;
}

// A note on a passing check (a process its run left running, say) is worth its section, unless
// the runner told it on standard error already.
bool has_untold_note(const CheckOutcome& outcome) {
    return std::any_of(outcome.fields.begin(), outcome.fields.end(), [](const ContextField& field) {
        return field.kind == FieldKind::Note && !field.warn;
    });
}

class HumanReporter final : public Reporter {
  public:
    HumanReporter(std::ostream& out, bool color, bool show_output)
        : out_(out), color_(color), show_output_(show_output) {}

    void run_started(const RunStarted& event) override {
        out_ << "running " << count_of(event.to_run, "check", "checks");
        if (event.to_run > 0)
            out_ << ", at most " << event.threads << " at a time";
        out_ << " (" << event.filtered_out << " filtered out)\n";
        if (!event.tool.empty())
            out_ << "checking " << text::visible_line(event.tool) << '\n';
        plan_ = event.rounds;
        if (plan_.repeating() && event.to_run > 0)
            out_ << "repeating: " << plan_text(plan_) << '\n';
        out_.flush();
    }

    // One line for a round in which a check failed; of the rounds that pass, a line now and
    // then, at doubling gaps (5 s, 15 s, 35 s, ...), so that a long hunt shows it goes on.
    void round_ended(const RoundEnded& event) override {
        rounds_run_ = event.round;
        const std::string of_most =
            event.plan.most == 0 ? std::string() : " of " + std::to_string(event.plan.most);
        if (!event.failed.empty()) {
            out_ << "round " << event.round << of_most << ": " << colored("FAILED", kRed) << ' ';
            for (std::size_t i = 0; i < event.failed.size(); ++i)
                out_ << (i == 0 ? "" : ", ") << event.failed[i];
            out_ << '\n';
        } else if (event.elapsed >= next_progress_) {
            out_ << "rounds: " << event.round << of_most << " run, " << event.failed_rounds
                 << " failed so far ("
                 << std::chrono::duration_cast<std::chrono::seconds>(event.elapsed).count()
                 << " s)\n";
            // A round that ended late (a suspended machine) gives one line, not a burst.
            while (next_progress_ <= event.elapsed) {
                next_progress_ += progress_gap_;
                progress_gap_ *= 2;
            }
        } else {
            return;
        }
        out_.flush();
    }

    // The progress line, as soon as the check ends: a slow check holds back no other's.
    void check_finished(const CheckOutcome& outcome) override {
        out_ << "check " << outcome.entry->name << " ... ";
        if (plan_.repeating() && outcome.verdict != Verdict::NotRun) {
            out_ << (outcome.verdict == Verdict::Passed ? colored("ok", kGreen)
                                                        : colored("FAILED", kRed))
                 << " (" << rounds_text(outcome) << ")\n";
            out_.flush();
            return;
        }
        switch (outcome.verdict) {
            case Verdict::Passed:
                out_ << colored("ok", kGreen);
                if (outcome.time >= kSlowCheck)
                    out_ << " (" << text::seconds_text(outcome.time) << "s)";
                out_ << '\n';
                break;
            case Verdict::Failed:
                out_ << colored("FAILED", kRed) << " (" << text::seconds_text(outcome.time)
                     << "s)\n";
                break;
            case Verdict::NotRun:
                out_ << colored("not run", kYellow) << '\n';
                break;
        }
        out_.flush();
    }

    // The sections at the end follow the table.
    void check_ended(const CheckOutcome& outcome) override {
        switch (outcome.verdict) {
            case Verdict::Passed:
                if ((show_output_ && (!outcome.output.empty() || has_stream(outcome))) ||
                    has_untold_note(outcome))
                    passes_shown_.push_back(&outcome);
                break;
            case Verdict::Failed:
                failures_.push_back(&outcome);
                break;
            case Verdict::NotRun:
                not_run_.push_back(outcome.entry->name);
                return;
        }
        // Not run in the round an interrupt cut short, after earlier rounds.
        if (plan_.repeating() && outcome.rounds < rounds_run_)
            not_run_.push_back(outcome.entry->name);
    }

    bool check_still_running(std::string_view name, std::chrono::seconds elapsed) override {
        out_ << "still running: " << name << " (" << elapsed.count() << " s)\n";
        out_.flush();
        return true;
    }

    void run_ended(const RunEnded& event) override {
        if (!passes_shown_.empty()) {
            out_ << (show_output_ ? "\noutput of passing checks:\n"
                                  : "\npassing checks with notes:\n");
            for (const CheckOutcome* pass : passes_shown_)
                write_section(out_, *pass);
        }
        if (!failures_.empty()) {
            out_ << "\nfailures:\n";
            for (const CheckOutcome* failure : failures_)
                write_section(out_, *failure);
            out_ << "\nfailed checks:\n";
            for (const CheckOutcome* failure : failures_)
                out_ << "    " << failure->entry->name << '\n';
        }
        if (!event.interrupted_by.empty()) {
            out_ << "\nthe run was interrupted by " << event.interrupted_by;
            if (plan_.repeating())
                out_ << " in round " << event.rounds;
            if (not_run_.empty()) {
                out_ << '\n';
            } else {
                out_ << (plan_.repeating() ? "; checks not run in it:\n" : "; checks not run:\n");
                for (const std::string_view name : not_run_)
                    out_ << "    " << name << '\n';
            }
        }
        out_ << '\n';
        if (plan_.repeating())
            out_ << "rounds: " << event.rounds << " run, " << event.failed_rounds << " failed\n";
        out_ << "checks: " << event.passed << " passed, " << event.failed << " failed\n";
        out_.flush();
    }

  private:
    std::string colored(std::string_view text, std::string_view color) const {
        if (!color_)
            return std::string(text);
        return std::string(color) + std::string(text) + std::string(kPlain);
    }

    std::ostream& out_;
    bool color_;
    bool show_output_;
    std::vector<const CheckOutcome*> passes_shown_;
    std::vector<const CheckOutcome*> failures_;
    std::vector<std::string_view> not_run_;  // in table order: they are reported in it
    RoundPlan plan_{};
    std::uint64_t rounds_run_ = 0;
    std::chrono::nanoseconds next_progress_ = std::chrono::seconds(5);
    std::chrono::nanoseconds progress_gap_ = std::chrono::seconds(10);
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
