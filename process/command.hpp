#pragma once

// Runs one program to completion with all three standard streams as pipes: process::run().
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

#include "base/errors/result.hpp"
#include "base/this_process/lifetime.hpp"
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

// One run of a program, described: what is started, with what, and within which limits.
struct RunDescription {
    std::string program;
    std::vector<std::string> arguments{};
    // Each replaces an inherited variable of the same name (on Windows, of any letter case).
    std::vector<std::pair<std::string, std::string>> environment{};
    // Bytes written whole to the child's standard input, after which the pipe is closed. Without
    // them the pipe is closed at once.
    std::optional<std::string> stdin_text{};
    // After this long the child and every process it started are killed and the run is cut off
    // with a TimedOut error. Zero means no limit.
    std::chrono::milliseconds time_limit{0};
    // At most this many bytes of each output stream are kept.
    std::size_t output_limit = kDefaultOutputLimit;
    // Each is sought over every byte of both output streams, also those past the output limit;
    // the result's summaries tell whether each stream held it.
    std::vector<std::string> markers{};
    // When set, the program and all it starts may create, write, rename and remove files only
    // beneath this folder (and write to the null and terminal devices and its own pipes); a write
    // elsewhere fails inside the program with the system's error. Linux only
    // (process/confinement.hpp tells whether this system can); elsewhere the start fails.
    std::optional<std::string> confine_to{};
};

// What the running of programs keeps for the whole process (run_machinery.hpp); made by
// prepare_runs().
class RunMachinery;

// What a run needs of the process it runs in, all owned by the process lifetime
// (base/this_process/lifetime.hpp): its interrupts, its descriptor budget and the run machinery.
struct RunServices {
    interrupt::Watch& interrupts;
    this_process::DescriptorGate& descriptors;
    RunMachinery& machinery;
};

// Makes the run machinery and keeps it in `process`, unless it holds one already: whether this
// process can hold runs so that everything a run starts can be killed at its end (on Linux: its
// supervisor can be made ready); the error says why not.
Result<void> prepare_runs(this_process::ProcessLifetime& process);

// What runs in `process` are given; none until prepare_runs() succeeded there.
std::optional<RunServices> run_services(this_process::ProcessLifetime& process);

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

// Starts the program with the suite's environment (read afresh now) plus the overrides, writes
// the stdin text, reads both outputs to their end alongside each other and waits for the exit;
// all of it in one result. Not started when the program cannot be started or an interrupt
// arrived before; cut off when the time limit passed, an interrupt arrived meanwhile (which kills
// the program with everything it started) or its end could not be awaited. Once the run ends,
// for whatever reason, nothing the program started is left running.
RunResult run(const RunDescription& description, const RunServices& services);

// The error run() returns when the time limit passed.
Error time_limit_exceeded(std::chrono::milliseconds limit);

// How the messages below name a program: its file name without the platform's executable
// suffix ("jex" for "/opt/bin/jex" or "C:\bin\jex.exe"), or "the program" when there is none.
std::string program_display_name(std::string_view program);

// The errors run() returns when an interrupt (base/interrupt/interrupt.hpp) arrived: before the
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
