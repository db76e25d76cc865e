#include "runner/runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/visible_text.hpp"
#include "base/this_process/arguments.hpp"
#include "base/this_process/broken_pipes.hpp"
#include "base/this_process/lifetime.hpp"
#include "base/this_process/thread.hpp"
#include "runner/check_outcome.hpp"
#include "runner/generate.hpp"
#include "runner/host.hpp"
#include "runner/options.hpp"
#include "runner/report.hpp"
#include "runner/rounds.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"

namespace intake::runner {

namespace {

// The one line of an error that ends the run; what it quotes stays on that line.
void write_error(std::ostream& err, std::string_view program, std::string_view text) {
    err << text::visible_line(std::string(program) + ": error: " + std::string(text)) << '\n';
    err.flush();
}

// False, with a diagnostic, when `out` no longer takes the report. For the process's own
// standard output the diagnostic says why, as far as the system tells.
bool still_written(std::ostream& out, std::ostream& err, std::string_view program) {
    if (out)
        return true;
    // Taken first: what follows may set it again.
    const int failed_with = errno;
    std::string text = "the report could not be written to standard output";
    if (&out == &std::cout) {
        if (this_process::standard_output_reader_gone() || failed_with == EPIPE) {
            text += ": the reader closed the pipe (" + std::generic_category().message(EPIPE) + ")";
        } else if (failed_with != 0) {
            // The C library's number, the same on every platform.
            text += ": " + std::generic_category().message(failed_with);
        }
    }
    write_error(err, program, text);
    return false;
}

// Joins what is still running however run_checks() is left. Each check's thread has a stack of
// its own size (this_process::Thread), whatever the stack limit.
class CheckThreads {
  public:
    explicit CheckThreads(std::size_t count) : threads_(count) {}
    ~CheckThreads() {
        for (this_process::Thread& thread : threads_)
            thread.join();
    }
    this_process::Thread& operator[](std::size_t i) { return threads_[i]; }

  private:
    std::vector<this_process::Thread> threads_;
};

class Run {
  public:
    Run(std::span<const CheckEntry> table, const Selection& selection, const Settings& settings,
        std::string_view tool, Reporter& reporter, std::ostream& out, std::ostream& err,
        std::string_view program, const interrupt::Watch& interrupts)
        : interrupts_(interrupts),
          table_(table),
          selection_(selection),
          settings_(settings),
          tool_(tool),
          reporter_(reporter),
          out_(out),
          err_(err),
          program_(program),
          outcomes_(selection.checks.size()),
          ended_(selection.checks.size(), false),
          watches_(selection.checks.size()),
          rounds_(settings.rounds.repeating() ? selection.checks.size() : 0),
          failed_this_round_(rounds_.size(), false) {
        settings_keeping_no_home_ = settings;
        settings_keeping_no_home_.keep_failed_homes = false;
        // Reserved so that a check's thread never allocates to hand its outcome over.
        finished_order_.reserve(selection.checks.size());
    }

    // What a selection of no check says, and where: after the report's first lines.
    void explain_empty_selection(std::string text, std::ostream& to) {
        empty_selection_text_ = std::move(text);
        empty_selection_to_ = &to;
    }

    int execute() {
        const auto run_started_at = Clock::now();
        const RoundPlan& plan = settings_.rounds;
        reporter_.run_started(
            {selection_.checks.size(), selection_.filtered_out, settings_.threads, tool_, plan});
        written_ = still_written(out_, err_, program_);
        if (empty_selection_to_ != nullptr) {
            *empty_selection_to_ << empty_selection_text_;
            empty_selection_to_->flush();
            if (written_)
                written_ = still_written(out_, err_, program_);
        }

        std::uint64_t round = 0;
        std::uint64_t failed_rounds = 0;
        std::size_t started = 0;
        while (true) {
            ++round;
            started = run_round(round);
            if (!plan.repeating())
                break;
            name_round_failures();
            if (!round_failures_.empty())
                ++failed_rounds;
            reporter_.round_ended(
                {round, plan, round_failures_, failed_rounds, Clock::now() - run_started_at});
            // A selection of no check has no rounds to repeat.
            const bool cut_short = started < selection_.checks.size() || !written_ ||
                                   interrupts_.requested() || selection_.checks.empty();
            if (cut_short || (plan.until_fail && !round_failures_.empty()) ||
                (plan.most != 0 && round == plan.most))
                break;
        }

        // Read once, so the report and the status agree.
        const std::string_view interrupted_by = interrupts_.signal_name();
        std::size_t not_run = 0;
        if (plan.repeating()) {
            // Each check once, in table order, with its rounds' counts; one that never ran in
            // any round is not run.
            for (std::size_t slot = 0; slot < selection_.checks.size(); ++slot) {
                ended_[slot] = false;
                if (!rounds_[slot].ran())
                    ++not_run;
            }
            reported_ = 0;
            for (std::size_t slot = 0; slot < selection_.checks.size(); ++slot)
                end(slot, rounds_[slot].take_summary(not_run_outcome(slot)));
        } else {
            // A lost standard output stops the run too; a file report still tells how far it
            // got.
            for (std::size_t slot = started; slot < selection_.checks.size(); ++slot, ++not_run)
                end(slot, not_run_outcome(slot));
        }
        reporter_.run_ended({passed_, failed_, not_run, interrupted_by,
                             Clock::now() - run_started_at, plan.repeating() ? round : 0,
                             failed_rounds});
        const bool files_written = reporter_.wrote_all();
        if (!written_ || !still_written(out_, err_, program_) || !files_written)
            return kExitFailure;
        return failed_ == 0 && interrupted_by.empty() ? kExitSuccess : kExitFailure;
    }

  private:
    // Runs every selected check once, up to settings_.threads at a time, and gives how many
    // were started: fewer than all once the report is lost or an interrupt came.
    std::size_t run_round(std::uint64_t round) {
        std::fill(ended_.begin(), ended_.end(), false);
        std::fill(failed_this_round_.begin(), failed_this_round_.end(), false);
        reported_ = 0;
        {
            std::lock_guard lock(mutex_);
            finished_order_.clear();
            taken_ = 0;
        }
        CheckThreads threads(selection_.checks.size());
        std::size_t next = 0;
        std::size_t running = 0;
        while (true) {
            const std::size_t first_started = next;
            // Start in table order while there is room; stop starting once the report is lost
            // or an interrupt came.
            while (written_ && next < selection_.checks.size() && running < settings_.threads &&
                   !interrupts_.requested()) {
                const std::size_t slot = next++;
                Result<this_process::Thread> started =
                    this_process::Thread::start([this, slot] { run_on_own_thread(slot); });
                if (started) {
                    threads[slot] = std::move(started.value());
                    ++running;
                } else {
                    finish(slot, round,
                           fault(slot, "could not start the thread that runs the check: " +
                                           started.error().display()));
                }
            }
            watch_started(first_started, next);
            if (running == 0)
                break;

            const std::optional<std::size_t> finished = wait_for_a_finished_check();
            if (!finished) {
                tell_of_long_runs();
                continue;
            }
            const std::size_t slot = *finished;
            watches_[slot].reset();
            threads[slot].join();
            --running;
            warn_of(slot);
            finish(slot, round, std::move(outcomes_[slot]));
            // Reported also once standard output is lost: a file report still takes it.
            if (written_)
                written_ = still_written(out_, err_, program_);
        }
        return next;
    }

    // A check of this round has ended: reported at once when the checks run once, else folded
    // into its rounds.
    void finish(std::size_t slot, std::uint64_t round, CheckOutcome outcome) {
        if (!settings_.rounds.repeating()) {
            end(slot, std::move(outcome));
            return;
        }
        ended_[slot] = true;
        failed_this_round_[slot] = outcome.verdict == Verdict::Failed;
        rounds_[slot].add(std::move(outcome), round, settings_.show_output);
    }

    // The names of the checks that failed in the round just run, in table order whatever order
    // they ended in.
    void name_round_failures() {
        round_failures_.clear();
        for (std::size_t slot = 0; slot < failed_this_round_.size(); ++slot) {
            if (failed_this_round_[slot])
                round_failures_.push_back(table_[selection_.checks[slot]].name);
        }
    }

    CheckOutcome not_run_outcome(std::size_t slot) const {
        return {.index = selection_.checks[slot],
                .entry = &table_[selection_.checks[slot]],
                .verdict = Verdict::NotRun};
    }

    // The settings a check runs with: after its first failed round, --keep-homes keeps no more
    // of its homes, so that the one kept is that failure's.
    const Settings& settings_for(std::size_t slot) const {
        if (settings_.keep_failed_homes && !rounds_.empty() && rounds_[slot].failed())
            return settings_keeping_no_home_;
        return settings_;
    }

    CheckOutcome fault(std::size_t slot, std::string message) const {
        const std::size_t index = selection_.checks[slot];
        return {.index = index,
                .entry = &table_[index],
                .verdict = Verdict::Failed,
                .ending = Ending::Fault,
                .message = std::move(message),
                .location = location_text(table_[index].position)};
    }

    void run_on_own_thread(std::size_t slot) noexcept {
        const std::size_t index = selection_.checks[slot];
        const CheckEntry& entry = table_[index];
        // Only a debugging aid: the check runs all the same.
        if (auto named = set_current_thread_name(entry.name); !named)
            naming_failed_ = true;
        try {
            outcomes_[slot] = execute_check(index, entry, settings_for(slot));
        } catch (...) {
            // Even recording the outcome failed: out of memory.
            outcomes_[slot] = fault(slot, "the runner could not run the check to its end");
        }
        {
            std::lock_guard lock(mutex_);
            finished_order_.push_back(slot);
        }
        check_finished_.notify_one();
    }

    // The slots started since `first`, now running, are watched from now on.
    void watch_started(std::size_t first, std::size_t end) {
        const auto now = Clock::now();
        for (std::size_t slot = first; slot < end; ++slot) {
            if (!ended_[slot])
                watches_[slot] = Watch{
                    .started = now, .next_notice = now + kFirstNotice, .gap = 2 * kFirstNotice};
        }
    }

    // A finished check, or none when the next notice of a long run is due first: the runner's one
    // timed wait, so that nothing wakes the process between notices.
    std::optional<std::size_t> wait_for_a_finished_check() {
        std::optional<Clock::time_point> next_notice;
        for (const std::optional<Watch>& watch : watches_) {
            if (watch && (!next_notice || watch->next_notice < *next_notice))
                next_notice = watch->next_notice;
        }
        std::unique_lock lock(mutex_);
        const auto one_finished = [&] { return finished_order_.size() > taken_; };
        if (next_notice && !interrupts_.requested()) {
            if (!check_finished_.wait_until(lock, *next_notice, one_finished))
                return std::nullopt;
        } else {
            check_finished_.wait(lock, one_finished);
        }
        return finished_order_[taken_++];
    }

    // Names each check whose notice is due, with how long it has run; the next notice of each
    // comes after twice the gap before: 5 s, 15 s, 35 s, 75 s, ...
    void tell_of_long_runs() {
        // An interrupt that came during the wait ends the checks; they are not named meanwhile.
        if (interrupts_.requested())
            return;
        const auto now = Clock::now();
        for (std::size_t slot = 0; slot < watches_.size(); ++slot) {
            std::optional<Watch>& watch = watches_[slot];
            if (!watch || watch->next_notice > now)
                continue;
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(now - watch->started);
            const std::string_view name = table_[selection_.checks[slot]].name;
            if (!reporter_.check_still_running(name, elapsed)) {
                err_ << "still running: " << name << " (" << elapsed.count() << " s)\n";
                err_.flush();
            }
            // A wait that woke late (a suspended machine) gives one notice, not a burst.
            while (watch->next_notice <= now) {
                watch->next_notice += watch->gap;
                watch->gap *= 2;
            }
        }
    }

    // Here rather than in a reporter: whatever the report's form, a person sees these.
    void warn_of(std::size_t slot) {
        const CheckOutcome& outcome = outcomes_[slot];
        if (naming_failed_ && !naming_warned_) {
            naming_warned_ = true;
            err_ << "warning: could not name the threads of the checks after them\n";
        }
        // A note may quote a path from TMPDIR: one line whatever it holds.
        for (const ContextField& field : outcome.fields) {
            if (field.warn)
                err_ << "warning: check " << outcome.entry->name << ": "
                     << text::visible_line(field.value) << '\n';
        }
        err_.flush();
    }

    // Every check's end reaches the reporters at once, and again in table order: there one that
    // ends before those ahead of it waits for them.
    void end(std::size_t slot, CheckOutcome outcome) {
        switch (outcome.verdict) {
            case Verdict::Passed:
                ++passed_;
                if (!settings_.show_output)
                    outcome.output.clear();
                break;
            case Verdict::Failed:
                ++failed_;
                break;
            case Verdict::NotRun:
                break;
        }
        outcomes_[slot] = std::move(outcome);
        ended_[slot] = true;
        reporter_.check_finished(outcomes_[slot]);
        for (; reported_ < ended_.size() && ended_[reported_]; ++reported_)
            reporter_.check_ended(outcomes_[reported_]);
    }

    const interrupt::Watch& interrupts_;
    std::span<const CheckEntry> table_;
    const Selection& selection_;
    const Settings& settings_;
    std::string_view tool_;
    Reporter& reporter_;
    std::ostream& out_;
    std::ostream& err_;
    std::string_view program_;

    using Clock = std::chrono::steady_clock;
    // A check running long is named first after this, then at doubling gaps.
    static constexpr std::chrono::seconds kFirstNotice{5};
    struct Watch {
        Clock::time_point started;
        Clock::time_point next_notice;
        Clock::duration gap;
    };

    std::vector<CheckOutcome> outcomes_;         // by position in the selection
    std::vector<bool> ended_;                    // main thread only
    std::vector<std::optional<Watch>> watches_;  // of the running checks; main thread only
    std::size_t reported_ = 0;                   // main thread only
    std::string empty_selection_text_;
    std::ostream* empty_selection_to_ = nullptr;
    std::mutex mutex_;
    std::condition_variable check_finished_;
    std::vector<std::size_t> finished_order_;  // guarded by mutex_
    std::size_t taken_ = 0;                    // guarded by mutex_
    std::atomic<bool> naming_failed_ = false;

    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    bool naming_warned_ = false;
    bool written_ = true;  // standard output still takes the report

    // With --repeat.
    std::vector<CheckRounds> rounds_;  // by position in the selection
    Settings settings_keeping_no_home_;
    std::vector<bool> failed_this_round_;           // by position in the selection
    std::vector<std::string_view> round_failures_;  // their names, for the reporters
};

// The reporter on standard output, and beside it the JUnit file's when one is asked for. An error
// tells why the JUnit file cannot be written.
Result<std::unique_ptr<Reporter>> make_reporters(const RunnerOptions& options,
                                                 const Settings& settings, const ProgramHelp& help,
                                                 std::ostream& out, std::ostream& err) {
    std::vector<std::unique_ptr<Reporter>> reporters;
    switch (options.format) {
        case ReportFormat::Human:
            reporters.push_back(make_human_reporter(out, settings.color, settings.show_output));
            break;
        case ReportFormat::Json:
            reporters.push_back(make_json_reporter(out));
            break;
        case ReportFormat::Tap:
            reporters.push_back(make_tap_reporter(out));
            break;
    }
    if (settings.junit_file) {
        auto junit =
            make_junit_reporter(*settings.junit_file, help.properties, out, err, help.program);
        if (!junit)
            return junit.error();
        reporters.push_back(std::move(junit).value());
    }
    return make_reporter_group(std::move(reporters));
}

// --list: the selected checks, by name or, with --format json, with their source positions.
void write_list(std::span<const CheckEntry> table, const Selection& selection, ReportFormat format,
                std::ostream& out) {
    std::vector<const CheckEntry*> entries;
    for (const std::size_t index : selection.checks)
        entries.push_back(&table[index]);
    if (format == ReportFormat::Json) {
        write_list_json(out, entries);
    } else {
        write_list_human(out, entries);
    }
}

// Why a selection holds no check, and every check there is, so that a mistyped filter shows:
// "no check matches "stdn"; the checks are:" and one name a line.
std::string empty_selection_text(std::span<const CheckEntry> table, const RunnerOptions& options) {
    const auto quoted = [](const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words)
            text += (text.empty() ? "" : " or ") + text::shown_value(word);
        return text;
    };
    std::string text;
    if (options.filters.empty()) {
        text = "--skip " + quoted(options.skips) + " leaves no check";
    } else {
        text = "no check matches " + quoted(options.filters);
        if (options.exact)
            text += " as a whole name (--exact)";
        if (!options.skips.empty())
            text += " and is not left out by --skip " + quoted(options.skips);
    }
    text += table.empty() ? "; there are no checks\n" : "; the checks are:\n";
    for (const CheckEntry& entry : table)
        text += "    " + std::string(entry.name) + '\n';
    return text;
}

// With --confine: whether the program can confine its runs here.
Result<void> confinement_ready(const Settings& settings, const ProgramHelp& help) {
    if (!settings.confine)
        return {};
    if (help.ready_to_confine == nullptr)
        return Error::custom(ErrorKind::Unsupported, "--confine: this program cannot confine runs");
    return help.ready_to_confine();
}

int run_unguarded(std::span<const CheckEntry> table, std::span<const std::string> arguments,
                  std::ostream& out, std::ostream& err, const ProgramHelp& help,
                  bool out_is_terminal, this_process::ProcessLifetime& process) {
    // A rejected command line or variable gets one line: the usage text would bury it.
    auto parsed = parse_options(arguments);
    if (!parsed) {
        write_error(err, help.program, parsed.error().display());
        return kExitFailure;
    }
    const RunnerOptions& options = parsed.value();

    if (options.help) {
        out << usage_text(help);
        out.flush();
        return still_written(out, err, help.program) ? kExitSuccess : kExitFailure;
    }
    if (options.generate) {
        out << generated_text(*options.generate, help);
        out.flush();
        return still_written(out, err, help.program) ? kExitSuccess : kExitFailure;
    }
    if (options.version) {
        out << help.program << ' ' << help.version << '\n';
        out.flush();
        return still_written(out, err, help.program) ? kExitSuccess : kExitFailure;
    }

    const Selection selection = select_checks(table, options);
    if (options.list) {
        // Standard output stays the list, empty as the selection; the reason goes beside it.
        if (selection.checks.empty()) {
            err << "note: " << empty_selection_text(table, options);
            err.flush();
        }
        write_list(table, selection, options.format, out);
        return still_written(out, err, help.program) ? kExitSuccess : kExitFailure;
    }

    auto settings = read_settings(options, out_is_terminal);
    if (!settings) {
        write_error(err, help.program, settings.error().display());
        return kExitFailure;
    }
    settings.value().process = &process;
    if (help.ready_to_run) {
        if (auto ready = help.ready_to_run(process); !ready) {
            write_error(err, help.program, ready.error().display());
            return kExitFailure;
        }
    }
    if (auto confinable = confinement_ready(settings.value(), help); !confinable) {
        write_error(err, help.program, confinable.error().display());
        return kExitFailure;
    }

    if (selection.checks.empty() && options.no_checks == NoChecks::Error) {
        err << help.program << ": error: no check matches the selection"
            << (options.exact ? " (whole names, --exact)" : "")
            << " and --no-checks error is given\n"
            << "note: " << empty_selection_text(table, options);
        err.flush();
        return kExitFailure;
    }

    auto reporter = make_reporters(options, settings.value(), help, out, err);
    if (!reporter) {
        write_error(err, help.program, reporter.error().display());
        return kExitFailure;
    }
    Run run(table, selection, settings.value(), help.tool, *reporter.value(), out, err,
            help.program, process.interrupts());
    if (selection.checks.empty()) {
        // Readers of the JSON and TAP reports parse every line: the reason goes beside them.
        if (options.format == ReportFormat::Human) {
            run.explain_empty_selection(empty_selection_text(table, options), out);
        } else {
            run.explain_empty_selection("note: " + empty_selection_text(table, options), err);
        }
    }
    return run.execute();
}

}  // namespace

int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err, const ProgramHelp& help, bool out_is_terminal) {
    // The caller's own process lifetime, for this run alone.
    this_process::ProcessLifetime process;
    return run(table, arguments, out, err, help, out_is_terminal, process);
}

int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err, const ProgramHelp& help, bool out_is_terminal,
        this_process::ProcessLifetime& process) {
    try {
        return run_unguarded(table, arguments, out, err, help, out_is_terminal, process);
    } catch (const std::exception& error) {
        write_error(err, help.program, std::string("the check runner failed: ") + error.what());
    } catch (...) {
        write_error(err, help.program, "the check runner failed");
    }
    return kExitFailure;
}

int run_main(std::span<const CheckEntry> table, int argc, char** argv, const ProgramHelp& help) {
    // Everything that lives as long as the process; it goes before the process ends.
    this_process::ProcessLifetime lifetime;
    // First, before anything opens a file or starts a thread.
    if (auto filled = fill_closed_standard_streams(); !filled) {
        std::cerr << "warning: a closed standard stream could not be opened onto the null "
                     "device, so the report may go astray: "
                  << filled.error().display() << '\n';
    }
    if (auto restored = restore_child_exit_reports(); !restored) {
        std::cerr << "warning: how the programs the checks start end may not be learnt: "
                  << restored.error().display() << '\n';
    }
    if (auto unchanged = write_standard_streams_unchanged(); !unchanged) {
        std::cerr << "warning: the report's line ends may differ from \"\\n\": "
                  << unchanged.error().display() << '\n';
    }
    if (auto survived = this_process::survive_broken_pipes(); !survived) {
        std::cerr << "warning: a closed standard output may end the checks abruptly: "
                  << survived.error().display() << '\n';
    }
    if (auto installed = lifetime.interrupts().install(); !installed) {
        std::cerr << "warning: an interrupt may leave the programs the checks started running: "
                  << installed.error().display() << '\n';
    }
    const std::vector<std::string> arguments =
        this_process::arguments_from_command_line(argc, argv);
    return run(table, arguments, std::cout, std::cerr, help, stdout_is_terminal(), lifetime);
}

}  // namespace intake::runner
