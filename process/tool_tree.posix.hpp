#pragma once

// Who kills the tree on Linux: a started tool together with every process it starts, held so
// that all of them can be killed when the run is over, whatever they do to their process group
// or session. Two kinds hold it: a cgroup of the run's own (cgroup_tree.posix.*) and a
// supervisor process per run (supervised_tool.posix.*). POSIX only; used by command.posix.cpp.

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "process/command.hpp"

namespace intake::process {

// What the tool is started with: its file, argument list and environment, and the descriptors
// that become its standard streams (each above 2). It starts with default signals, none
// blocked, in a process group of its own, with only descriptors 0 to 2.
struct ToolStart {
    const std::string& file;
    char* const* argv;
    char* const* envp;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
};

class ToolTree {
  public:
    virtual ~ToolTree() = default;

    virtual pid_t tool_pid() const = 0;

    // Readable when news of the tool arrives, which take_news() then takes in; -1 once the
    // tool's end is known.
    virtual int news_fd() const = 0;
    virtual Result<void> take_news() = 0;

    // How the tool ended, once that is known.
    virtual const std::optional<ExitStatus>& tool_status() const = 0;

    // Kills whatever is left of the run (the tool too, unless it has ended) and waits until all
    // of it is gone. An error when that could not be seen through. Again, it does no harm.
    virtual Result<void> finish() = 0;
};

// How a process ended, from the status waitpid gave.
inline ExitStatus exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status))
        return ExitStatus::exited(static_cast<std::uint32_t>(WEXITSTATUS(wait_status)));
    return ExitStatus::signaled(WTERMSIG(wait_status));
}

// Starts the tool held as `how` says. Automatic takes a cgroup when one can be made for the
// run, else the supervisor. An error when the tool cannot be started (the system's error, as a
// direct start would give it) or cannot be held as asked.
Result<std::unique_ptr<ToolTree>> start_tool_tree(Containment how, const ToolStart& start);

}  // namespace intake::process
