#include "runner/runner.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "interrupt/interrupt.hpp"
#include "runner/color.hpp"
#include "runner/execute.hpp"
#include "runner/host.hpp"
#include "runner/options.hpp"
#include "runner/report.hpp"
#include "runner/selection.hpp"
#include "text/path_text.hpp"
#include "text/visible_text.hpp"
#include "this_process/arguments.hpp"
#include "this_process/environment.hpp"

namespace intake::runner {

namespace {

constexpr const char* kRunnerFaultText = "the runner could not run the check to its end";

// The one line of an error that ends the run; what it quotes stays on that line.
void write_error(std::ostream& err, std::string_view program, std::string_view text) {
    err << text::visible_line(std::string(program) + ": error: " + std::string(text)) << '\n';
    err.flush();
}

// False, with a diagnostic, when `out` no longer takes the report.
bool still_written(std::ostream& out, std::ostream& err, std::string_view program) {
    if (out)
        return true;
    write_error(err, program, "the report could not be written to standard output");
    return false;
}

// What a check's thread leaves for the main thread.
struct FinishedCheck {
    CheckOutcome outcome;
    std::optional<Error> naming_error;
    bool runner_fault = false;  // set when even recording the outcome failed
};

// Joins what is still running however run_checks() is left; a joinable std::thread must not be
// destroyed.
class CheckThreads {
  public:
    explicit CheckThreads(std::size_t count) : threads_(count) {}
    ~CheckThreads() {
        for (std::thread& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }
    std::thread& operator[](std::size_t i) { return threads_[i]; }

  private:
    std::vector<std::thread> threads_;
};

class Run {
  public:
    Run(std::span<const CheckEntry> table, const Selection& selection, const RunnerOptions& options,
        unsigned thread_limit, std::string_view tool, Reporter& reporter, std::ostream& out,
        std::ostream& err, std::string_view program)
        : table_(table),
          selection_(selection),
          options_(options),
          thread_limit_(thread_limit),
          tool_(tool),
          reporter_(reporter),
          out_(out),
          err_(err),
          program_(program),
          finished_(selection.checks.size()) {
        // Reserved so that a check's thread never allocates to hand its result over.
        finished_order_.reserve(selection.checks.size());
    }

    int execute() {
        const auto run_started_at = std::chrono::steady_clock::now();
        reporter_.run_started(
            {selection_.to_run, selection_.ignored, selection_.filtered_out, thread_limit_, tool_});
        bool written = still_written(out_, err_, program_);

        CheckThreads threads(selection_.checks.size());
        std::size_t next = 0;
        std::size_t running = 0;
        while (true) {
            // Start in table order while there is room; stop starting once the report is lost
            // or an interrupt came.
            while (written && next < selection_.checks.size() && running < thread_limit_ &&
                   !interrupt::requested()) {
                const std::size_t slot = next++;
                const SelectedCheck& selected = selection_.checks[slot];
                const CheckEntry& entry = table_[selected.index];
                if (!selected.runs) {
                    report_end(selected.index, {.outcome = Outcome::Ignored});
                } else {
                    reporter_.check_started(selected.index, entry);
                    try {
                        threads[slot] = std::thread([this, slot] { run_on_own_thread(slot); });
                        ++running;
                    } catch (const std::system_error& error) {
                        report_end(
                            selected.index,
                            {Outcome::Failed,
                             std::string("could not start a thread for the check: ") + error.what(),
                             location_text(entry.position),
                             {}});
                    }
                }
                written = still_written(out_, err_, program_);
            }
            if (running == 0)
                break;

            const std::size_t slot = wait_for_a_finished_check();
            threads[slot].join();
            --running;
            // Reported also once standard output is lost: a file report still takes it.
            report_finished(slot);
            if (written)
                written = still_written(out_, err_, program_);
        }

        // Read once, so the report and the status agree.
        const std::string_view interrupted_by = interrupt::signal_name();
        std::size_t not_run = 0;
        // A lost standard output stops the run too; a file report still tells how far it got.
        if (!interrupted_by.empty() || !written) {
            for (; next < selection_.checks.size(); ++next) {
                const SelectedCheck& selected = selection_.checks[next];
                report_end(selected.index,
                           {.outcome = selected.runs ? Outcome::NotRun : Outcome::Ignored});
                not_run += selected.runs ? 1 : 0;
            }
        }
        reporter_.run_ended({passed_, failed_, ignored_, not_run, interrupted_by,
                             std::chrono::steady_clock::now() - run_started_at});
        const bool files_written = reporter_.wrote_all();
        if (!written || !still_written(out_, err_, program_) || !files_written)
            return kExitFailure;
        return failed_ == 0 && interrupted_by.empty() ? kExitSuccess : kExitFailure;
    }

  private:
    void run_on_own_thread(std::size_t slot) noexcept {
        FinishedCheck& finished = finished_[slot];
        try {
            const CheckEntry& entry = table_[selection_.checks[slot].index];
            auto named = set_current_thread_name(entry.name);
            if (!named)
                finished.naming_error = named.error();
            finished.outcome = execute_check(entry, {.keep_failed_homes = options_.keep_homes});
        } catch (...) {
            finished.runner_fault = true;
        }
        {
            std::lock_guard lock(mutex_);
            finished_order_.push_back(slot);
        }
        check_finished_.notify_one();
    }

    std::size_t wait_for_a_finished_check() {
        std::unique_lock lock(mutex_);
        check_finished_.wait(lock, [&] { return finished_order_.size() > taken_; });
        return finished_order_[taken_++];
    }

    void report_finished(std::size_t slot) {
        FinishedCheck& finished = finished_[slot];
        const std::size_t index = selection_.checks[slot].index;
        if (finished.naming_error && !naming_warned_) {
            // Only a debugging aid; the check ran all the same.
            naming_warned_ = true;
            err_ << "warning: could not name the thread of check " << table_[index].name << ": "
                 << finished.naming_error->display() << '\n';
            err_.flush();
        }
        if (finished.runner_fault) {
            finished.outcome = {
                Outcome::Failed, kRunnerFaultText, location_text(table_[index].position), {}};
        }
        for (const std::string& note : finished.outcome.notes) {
            // Here rather than in a reporter: whatever the report's form, a person sees it.
            // A note may quote a path from TMPDIR: one line whatever it holds.
            err_ << "warning: check " << table_[index].name << ": " << text::visible_line(note)
                 << '\n';
        }
        err_.flush();
        report_end(index, std::move(finished.outcome));
    }

    void report_end(std::size_t index, CheckOutcome details) {
        CheckEnded event;
        event.index = index;
        event.entry = &table_[index];
        event.outcome = details.outcome;
        event.notes = std::move(details.notes);
        event.time = details.time;
        event.tool_run = std::move(details.tool_run);
        event.kept_homes = std::move(details.kept_homes);
        switch (details.outcome) {
            case Outcome::Passed:
                ++passed_;
                if (options_.show_output)
                    event.output = std::move(details.output);
                break;
            case Outcome::Failed:
                ++failed_;
                event.message = std::move(details.message);
                event.location = std::move(details.location);
                event.output = std::move(details.output);
                event.setup_failure = details.setup_failure;
                break;
            case Outcome::Ignored:
                ++ignored_;
                break;
            case Outcome::NotRun:
                break;
        }
        reporter_.check_ended(std::move(event));
    }

    std::span<const CheckEntry> table_;
    const Selection& selection_;
    const RunnerOptions& options_;
    unsigned thread_limit_;
    std::string_view tool_;
    Reporter& reporter_;
    std::ostream& out_;
    std::ostream& err_;
    std::string_view program_;

    std::vector<FinishedCheck> finished_;  // by position in the selection
    std::mutex mutex_;
    std::condition_variable check_finished_;
    std::vector<std::size_t> finished_order_;  // guarded by mutex_
    std::size_t taken_ = 0;                    // guarded by mutex_

    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t ignored_ = 0;
    bool naming_warned_ = false;
};

// The reporter on standard output, and beside it the JUnit file's when one is asked for. An error
// tells why the JUnit file cannot be written.
Result<std::unique_ptr<Reporter>> make_reporters(const RunnerOptions& options,
                                                 const ProgramHelp& help, std::ostream& out,
                                                 std::ostream& err, bool out_is_terminal) {
    std::vector<std::unique_ptr<Reporter>> reporters;
    switch (options.format) {
        case ReportFormat::Human: {
            const ColorEnvironment environment{
                .no_color = this_process::get_env("NO_COLOR"),
                .clicolor_force = this_process::get_env("CLICOLOR_FORCE"),
                .term = this_process::get_env("TERM"),
                .stdout_is_terminal = out_is_terminal,
            };
            reporters.push_back(make_human_reporter(out, use_color(options.color, environment),
                                                    options.show_output));
            break;
        }
        // Machine reports in table order, so that two runs' reports compare line by line.
        case ReportFormat::Json:
            reporters.push_back(in_table_order(make_json_reporter(out)));
            break;
        case ReportFormat::Tap:
            reporters.push_back(in_table_order(make_tap_reporter(out)));
            break;
    }
    std::optional<std::string> junit_file = options.junit_file;
    if (!junit_file) {
        junit_file = this_process::get_env(kJunitVariable);
        if (junit_file && junit_file->empty())
            junit_file.reset();
    }
    if (junit_file) {
        auto junit = make_junit_reporter(text::path_from_utf8(*junit_file), help.properties, out,
                                         err, help.program);
        if (!junit)
            return junit.error();
        reporters.push_back(std::move(junit).value());
    }
    return make_reporter_group(std::move(reporters));
}

int run_unguarded(std::span<const CheckEntry> table, std::span<const std::string> arguments,
                  std::ostream& out, std::ostream& err, const ProgramHelp& help,
                  bool out_is_terminal) {
    // A rejected command line or variable gets one line: the usage text would bury it.
    auto parsed = parse_options(arguments);
    if (!parsed) {
        write_error(err, help.program, parsed.error().display() + " (try --help)");
        return kExitFailure;
    }
    const RunnerOptions& options = parsed.value();

    if (options.help) {
        out << usage_text(help);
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
        std::vector<const CheckEntry*> entries;
        for (const SelectedCheck& selected : selection.checks) {
            entries.push_back(&table[selected.index]);
        }
        if (options.format == ReportFormat::Json) {
            write_list_json(out, entries);
        } else {
            write_list_human(out, entries);
        }
        return still_written(out, err, help.program) ? kExitSuccess : kExitFailure;
    }

    const auto thread_limit =
        resolve_thread_count(options, this_process::get_env(kThreadsVariable));
    if (!thread_limit) {
        write_error(err, help.program, thread_limit.error().display());
        return kExitFailure;
    }
    if (help.check_settings) {
        if (auto settings = help.check_settings(); !settings) {
            write_error(err, help.program, settings.error().display());
            return kExitFailure;
        }
    }

    if (selection.checks.empty() && options.no_checks == NoChecks::Error) {
        err << help.program << ": error: no check matches the selection"
            << (options.exact ? " (whole names, --exact)" : "")
            << " and --no-checks error is given\n";
        err.flush();
        return kExitFailure;
    }

    auto reporter = make_reporters(options, help, out, err, out_is_terminal);
    if (!reporter) {
        write_error(err, help.program, reporter.error().display());
        return kExitFailure;
    }
    return Run(table, selection, options, thread_limit.value(), help.tool, *reporter.value(), out,
               err, help.program)
        .execute();
}

}  // namespace

int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err, const ProgramHelp& help, bool out_is_terminal) {
    try {
        return run_unguarded(table, arguments, out, err, help, out_is_terminal);
    } catch (const std::exception& error) {
        write_error(err, help.program, std::string("the check runner failed: ") + error.what());
    } catch (...) {
        write_error(err, help.program, "the check runner failed");
    }
    return kExitFailure;
}

int run_main(std::span<const CheckEntry> table, int argc, char** argv, const ProgramHelp& help) {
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
    if (auto survived = survive_broken_pipes(); !survived) {
        std::cerr << "warning: a closed standard output may end the checks abruptly: "
                  << survived.error().display() << '\n';
    }
    if (auto installed = interrupt::install(); !installed) {
        std::cerr << "warning: an interrupt may leave the programs the checks started running: "
                  << installed.error().display() << '\n';
    }
    const std::vector<std::string> arguments =
        this_process::arguments_from_command_line(argc, argv);
    return run(table, arguments, std::cout, std::cerr, help, stdout_is_terminal());
}

}  // namespace intake::runner
