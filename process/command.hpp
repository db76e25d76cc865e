#pragma once

// Runs one program to completion with all three standard streams as pipes.
//
// Portable interface. command.cpp holds the pump and every decision about how a run ends; the
// build picks command.linux.cpp or command.windows.cpp for the primitives under it
// (running.hpp), and who holds a run's whole tree so that all of it can be killed:
// supervised_tool.linux.* (a supervisor per run, with orphans.linux.* behind it) or
// process_tree.windows.* (a job object). bounded_output.* bounds what is kept of each stream.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "process/bounded_output.hpp"
#include "process/left_running.hpp"

namespace intake::process {

// How a process ended: with an exit code (unsigned 32-bit, as the system reports it), or, on
// POSIX, by a signal.
class ExitStatus {
  public:
    static ExitStatus exited(std::uint32_t code) { return ExitStatus(code, 0); }
    static ExitStatus signaled(int signal) { return ExitStatus(std::nullopt, signal); }

    // Success is exactly exit code 0.
    bool success() const { return code_ == 0u; }
    std::optional<std::uint32_t> code() const { return code_; }
    std::optional<int> signal() const { return code_ ? std::nullopt : std::optional<int>(signal_); }

    // ExitStatus(ExitStatus(1)); for a signal ExitStatus(ExitStatus(signal: 11 (SIGSEGV))).
    std::string debug() const;

  private:
    ExitStatus(std::optional<std::uint32_t> code, int signal) : code_(code), signal_(signal) {}
    std::optional<std::uint32_t> code_;
    int signal_;
};

// What a program wrote. Each stream's bytes are whole when it stayed within the output limit;
// past it, they are its start and its end, and the summary says how much was left out between
// them.
struct WrittenOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    StreamSummary stdout_summary{};
    StreamSummary stderr_summary{};
};

// What a run gave: what the program wrote, and how it ended.
struct RunOutcome : WrittenOutput {
    ExitStatus status;
};

// A started program (Command::start). Going away without wait() kills it with everything it
// started.
class Running {
  public:
    struct State;  // per platform
    explicit Running(std::unique_ptr<State> state);
    Running(Running&&) noexcept;
    Running& operator=(Running&&) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

    // Writes the stdin text, reads both outputs to their end alongside each other and waits for
    // the exit, as Command::run() describes. Once only. Whatever way it ends, nothing the
    // program started is running any more when it returns.
    Result<RunOutcome> wait();

    // After wait() gave an error (time limit, a stream held open, an interrupt): what the
    // program had written until then.
    WrittenOutput take_written();

    // After wait() gave an error because a process the program started held a stream open past
    // the time limit: how the program itself had ended. Otherwise none.
    std::optional<ExitStatus> program_status() const;

    // Once the run has ended, whichever way: what was still running in its tree as it ended,
    // and then was killed.
    const LeftRunning& left_running() const;

  private:
    std::unique_ptr<State> state_;
};

// Whether this process can hold runs so that everything a run starts can be killed at its end
// (on Linux: its supervisor can be made ready); the error says why not.
Result<void> runs_can_be_held();

class Command {
  public:
    explicit Command(std::string program) : program_(std::move(program)) {}

    Command& arg(std::string argument) {
        arguments_.push_back(std::move(argument));
        return *this;
    }
    Command& args(std::vector<std::string> arguments) {
        for (auto& argument : arguments)
            arguments_.push_back(std::move(argument));
        return *this;
    }
    // Replaces an inherited variable of the same name (on Windows, of any letter case).
    Command& env(std::string name, std::string value) {
        env_overrides_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // Bytes written whole to the child's standard input, after which the pipe is closed. A later
    // call replaces an earlier one. Without it the pipe is closed at once.
    Command& stdin_text(std::string bytes) {
        stdin_text_ = std::move(bytes);
        return *this;
    }
    // After this long the child and every process it started are killed and run() returns a
    // TimedOut error. Zero means no limit.
    Command& time_limit(std::chrono::milliseconds limit) {
        time_limit_ = limit;
        return *this;
    }

    // Keeps at most this many bytes of each output stream (kDefaultOutputLimit unless set).
    Command& output_limit(std::size_t bytes) {
        output_limit_ = bytes;
        return *this;
    }
    // Seeks `marker` over every byte of both output streams, also those past the output limit;
    // the outcome's summaries tell whether each stream held it.
    Command& watch_for(std::string marker) {
        markers_.push_back(std::move(marker));
        return *this;
    }

    const std::string& program() const { return program_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::vector<std::pair<std::string, std::string>>& env_overrides() const {
        return env_overrides_;
    }
    const std::optional<std::string>& stdin_text() const { return stdin_text_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }
    std::size_t output_limit() const { return output_limit_; }
    const std::vector<std::string>& markers() const { return markers_; }

    // The program and all it starts may create, write, rename and remove files only beneath
    // `folder` (and write to the null and terminal devices and its own pipes); a write elsewhere
    // fails inside the program with the system's error. Linux only (process/confinement.hpp
    // tells whether this system can); elsewhere the start fails.
    Command& confine_to(std::string folder) {
        confined_to_ = std::move(folder);
        return *this;
    }
    const std::optional<std::string>& confined_to() const { return confined_to_; }

    // Starts the program with the suite's environment (read afresh now) plus the overrides,
    // writes the stdin text, reads both outputs to their end alongside each other and waits for
    // the exit. An error when the program cannot be started, or its exit cannot be awaited, or
    // the time limit passed.
    // An interrupt that arrives meanwhile kills the program with everything it started and
    // gives an Interrupted error; one that arrived before keeps the program from starting.
    // Once the run ends, for whatever reason, nothing the program started is left running.
    Result<RunOutcome> run() const;

    // run() in two steps: start() starts the program (an error when it cannot, or when an
    // interrupt arrived before), Running::wait() does the rest.
    Result<Running> start() const;

  private:
    std::string program_;
    std::vector<std::string> arguments_;
    std::vector<std::pair<std::string, std::string>> env_overrides_;
    std::optional<std::string> stdin_text_;
    std::chrono::milliseconds time_limit_{0};
    std::size_t output_limit_ = kDefaultOutputLimit;
    std::vector<std::string> markers_;
    std::optional<std::string> confined_to_;
};

// All that a run gave, whichever way it ended: what the program wrote until then (also when the
// run was cut off), how the program itself ended when it did, and why the run did not end as the
// program's own end.
struct RunResult : WrittenOutput {
    enum class Ending {
        Exited,      // the program ended and its streams reached their end: `status`
        NotStarted,  // `error` says why; nothing was written
        CutOff,      // `error` says why (the time limit, an interrupt, a failure of the system)
    };
    Ending ending = Ending::NotStarted;
    // When the program ended: with Exited always, with CutOff when something it started held a
    // stream open past the time limit.
    std::optional<ExitStatus> status;
    std::optional<Error> error;
    // What the program started and was still running as the run ended (then killed).
    LeftRunning left_running;
};

// Runs the program `command` describes to its end, as Command::run() describes, and gives all
// of it in one result.
RunResult run(const Command& command);

// The error run() returns when the time limit passed.
Error time_limit_exceeded(std::chrono::milliseconds limit);

// How the messages below name a program: its file name without the platform's executable
// suffix ("jex" for "/opt/bin/jex" or "C:\bin\jex.exe"), or "the program" when there is none.
std::string program_display_name(std::string_view program);

// The errors run() returns when an interrupt (interrupt/interrupt.hpp) arrived: before the
// program was started, which then is not started, or while it ran, when it and everything it
// started were killed. `program` as program_display_name() gives it; `signal` e.g. "SIGINT".
Error interrupted_before_start(std::string_view program, std::string_view signal);
Error interrupted_run(std::string_view program, std::string_view signal);

// The error run() returns when the program itself ended but, at the time limit, a process it
// started still held one of its streams open (`held`: "output", or "input" when only standard
// input was left, unread), so everything it started was killed.
Error held_open_past_limit(std::string_view program, const ExitStatus& status,
                           std::string_view held, std::chrono::milliseconds limit);

}  // namespace intake::process
