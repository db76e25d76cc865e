#pragma once

// Holding a run on Linux, from start to end. Start here: this is the whole unit.
//
// A run's tool (T) is started by a supervisor (V) of the run's own, a small static C program
// (supervisor.linux.c) that this process (S) carries inside itself (supervisor_image.linux.*)
// and starts from that copy. V owns every process T starts, whatever those do to their process
// group or session, and kills them all when the run is done. What each side holds:
//
//   S (command.linux.cpp, this file)          V                     T
//   stdin pipe, write end    ---------------> fd 0 ---------------> fd 0
//   stdout pipe, read end    <--------------- fd 1 <--------------- fd 1
//   stderr pipe, read end    <--------------- fd 2 <--------------- fd 2
//   the channel, a socket    <--------------> fd 3  orders in, reports out
//   V's image (a memfd)      ---------------> fd 4  closed at once
//   a pidfd of V: readable once V has ended
//   the interrupt latch: one eventfd for the process, readable from the first interrupt on
//
// V hands fds 0 to 2 to T and then holds /dev/null there, so each stream ends when T's side of
// it does. The protocol on fd 3 is supervisor_protocol.linux.h. A run's life:
//   1. S makes the pipes and the channel and spawns V: a process group of its own, every
//      signal at its default, only fds 0 to 4. S keeps its own ends only.
//   2. V makes itself not dumpable and a child subreaper, watches S through a pidfd, starts T
//      (a process group of its own, default signals, fds 0 to 2 only) and reports STARTED, or
//      NOT_STARTED with the errno a direct start would give.
//   3. S's pump (command.cpp) moves the bytes and takes V's reports (ENDED: T's wait status)
//      until T has ended and both outputs are at their end, or the time limit or an interrupt
//      comes first.
//   4. S sends FINISH and ends its side of the channel; so does its own end, even by SIGKILL.
//      V kills everything left, reaps it for SUPERVISOR_KILL_BOUND_MS at most, reports what
//      would not die (UNKILLABLE) and exits; S reaps V. Should S fail to watch V's end meanwhile
//      (a poll or a read that fails), it waits for V without the pidfd, reaps it all the same and
//      tells that error; only a V that has not ended within the bound is killed.
// Should T kill V, S is the backstop: it adopts what V left and kills it (orphans.linux.*). Should
// T stop V, S continues it at once. One thread of S alone waits for S's children: it reaps V and
// hands its wait status to the run, reaps what a dead V left, and continues a stopped V
// (child_waiter.linux.*).

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/result.hpp"
#include "base/posix/fd.hpp"
#include "process/command.hpp"
#include "process/left_running.hpp"
#include "process/run_machinery.linux.hpp"

namespace intake::process {

// What the tool is started with: its file, argument list and environment, and the descriptors
// that become its standard streams (each above 2). It starts with default signals, none
// blocked, in a process group of its own, with only descriptors 0 to 2; with `confine_to`,
// confined to that folder (confine.linux.h).
struct ToolStart {
    const std::string& file;
    char* const* argv;
    char* const* envp;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    const std::string* confine_to = nullptr;
};

class SupervisedTool {
  public:
    // Starts the supervisor from `machinery`'s image, which starts the tool. Returns once the
    // tool has started, or with why it could not (the system's error, as a direct start would
    // give it). The supervisor is registered with `machinery`, which must outlive the run.
    static Result<std::unique_ptr<SupervisedTool>> start(const ToolStart& start,
                                                         RunMachinery::Parts& machinery);

    SupervisedTool(const SupervisedTool&) = delete;
    SupervisedTool& operator=(const SupervisedTool&) = delete;
    ~SupervisedTool() { (void)finish(); }

    // The slots of a run's poll that await_news() fills in; the caller's own follow them.
    enum NewsSlot : std::size_t { kSupervisorSlot, kReportsSlot, kNewsSlots };
    // The one wait of a run: polls the supervisor's end and its reports together with whatever
    // the caller put after them in `watched`, until `timeout_ms` at most (-1: no bound), and
    // takes in the reports that came. Whether the supervisor has ended (then news_ended() is
    // due). A wait that a signal cut short comes back with nothing ready.
    Result<bool> await_news(std::span<pollfd> watched, int timeout_ms);
    // After the supervisor ended while the run was held: reaps it. An error when the tool had
    // not ended before it.
    Result<void> news_ended();

    // How the tool ended, once that is known.
    const std::optional<ExitStatus>& tool_status() const { return tool_status_; }

    // Once finish() has returned: what the supervisor found still running in the run's tree
    // before it killed it.
    const LeftRunning& left_running() const { return left_running_; }

    // Kills whatever is left of the run (the tool too, unless it has ended) and waits until all
    // of it is gone, within a bound. An error when that could not be seen through, naming what
    // could not be killed. Again, it does no harm.
    Result<void> finish();

  private:
    SupervisedTool(RunMachinery::Parts& machinery, pid_t supervisor, posix::Fd supervisor_fd,
                   posix::Fd channel)
        : machinery_(machinery),
          supervisor_(supervisor),
          supervisor_fd_(std::move(supervisor_fd)),
          channel_(std::move(channel)) {}

    // Takes in the reports there are now, without waiting.
    Result<void> read_reports();
    // Waits for the supervisor's end, until `deadline_ms` from now at most; whether it ended.
    Result<bool> await_supervisor(int deadline_ms);
    // Whether the supervisor, which has ended, was killed rather than exiting.
    bool killed() const;
    // Takes the ended supervisor's status, once the machinery's waiting thread has reaped it,
    // and, when it did not end by itself, kills and sees reaped what it left behind.
    Result<void> reap_supervisor();
    // Whether the supervisor ends (is reaped) within `deadline_ms`, seen without its pidfd.
    bool ended_within(int deadline_ms) const;
    // Reaps a supervisor just killed, within a bound; an error naming it when it would not die.
    Result<void> reap_killed();

    RunMachinery::Parts& machinery_;
    pid_t supervisor_ = 0;
    posix::Fd supervisor_fd_;  // a pidfd: readable once the supervisor has ended
    posix::Fd channel_;        // orders out, reports in
    std::string partial_;      // a record not yet complete
    bool started_ = false;
    std::optional<int> not_started_;
    std::optional<int> failure_;
    std::vector<pid_t> unkillable_;
    std::optional<ExitStatus> tool_status_;
    std::optional<int> not_confined_;
    LeftRunning left_running_;
};

// How a process ended, from the status waitpid gave.
ExitStatus exit_status_of(int wait_status);

}  // namespace intake::process
