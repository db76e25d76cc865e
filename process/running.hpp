#pragma once

// A run under way: what it holds on every platform, and the three primitives each platform
// gives it (command.<platform>.cpp): start, advance, end. The pump that drives them, and that alone
// decides about the time limit, a stream held open past it, an interrupt and the end of a run,
// is in command.cpp.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.hpp"
#include "base/this_process/descriptor_gate.hpp"
#include "process/bounded_output.hpp"
#include "process/command.hpp"
#include "process/command_platform.hpp"

namespace intake::process {

using Clock = std::chrono::steady_clock;

namespace platform {
// The platform's side of a run: the started process tree, the pipes to it, how bytes move
// through them and how an interrupt reaches the run.
class RunChannels;
}  // namespace platform

// One run, from its start to its end: what process::run() holds while it drives the run.
struct RunState {
    // Both defined with RunChannels, in command.<platform>.cpp, which alone can end one.
    RunState(const RunDescription& description, const RunServices& services);
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    RunServices services;
    // Declared before what holds descriptors, so it goes after them.
    this_process::DescriptorUse descriptors;
    std::string name;  // as program_display_name() gives it
    std::chrono::milliseconds limit{0};
    std::optional<Clock::time_point> deadline;
    std::string stdin_text;  // empty: the program's input is closed at once
    BoundedOutput collected_stdout;
    BoundedOutput collected_stderr;
    std::atomic<bool> interrupted{false};
    // How the program itself ended, when the run then ended in an error all the same.
    std::optional<ExitStatus> program_status;
    // What end_run() found still running in the run's tree before it killed it.
    LeftRunning left_running;
    // Declared last, so it goes first: its transfers stop before the buffers they fill do.
    std::unique_ptr<platform::RunChannels> channels;
};

namespace platform {

// Starts the program as `start` prepares it, in a process tree of its own, with pipes for its
// three standard streams, begins moving bytes (the stdin text in, both outputs into the run's
// buffers) and makes an interrupt end the run at once (setting `run.interrupted`). An error when
// it cannot be started, or when an interrupt came first.
Result<void> start_run(const RunDescription& description, const StartEnvironment& start,
                       RunState& run);

// What is known of a run now.
struct RunSnapshot {
    std::optional<ExitStatus> program_status;  // once the program has ended
    bool input_open = false;                   // its stdin text is still being written
    bool output_open = false;                  // one of its outputs has not reached its end
    bool interrupted = false;                  // an interrupt came: the run is to end now
};

// Moves what is ready and waits, until the deadline at most, for anything to change (bytes
// moved, a stream or the program ended, an interrupt); then tells what is known.
Result<RunSnapshot> advance(RunState& run, std::optional<Clock::time_point> deadline);

// Stops hearing interrupts, kills whatever is left of the run's process tree and waits until
// all of it is gone and no transfer runs any more; what was still running then goes into
// `run.left_running`. An error when that could not be seen
// through, or a transfer had failed. Calling it again does no harm.
Result<void> end_run(RunState& run);

}  // namespace platform
}  // namespace intake::process
