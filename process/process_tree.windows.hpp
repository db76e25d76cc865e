#pragma once

// Who kills the tree on Windows: the started program and everything it starts, held in a job of
// their own. Windows only; used by command.windows.cpp.

#include <windows.h>

#include "base/errors/result.hpp"
#include "base/winapi/handle.hpp"

namespace intake::process {

// What the processes of a killed run exit with; nobody sees it, the run gives an error instead.
inline constexpr UINT kKilledExitCode = 1;

// Unless killed before, everything in the job is killed when this goes away, and the job's
// kill-on-close limit does the same should this process itself die first.
class ProcessTree {
  public:
    ProcessTree() = default;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    ~ProcessTree() { kill(); }

    Result<void> create_job();

    // The program, started suspended so that nothing it starts escapes the job.
    Result<void> adopt(winapi::Handle process);

    HANDLE job() const { return job_.get(); }
    HANDLE process() const { return process_.get(); }

    bool program_ended() const;

    // Kills every process in the job and waits until they are gone. Again, it does nothing.
    void kill();

  private:
    DWORD active_processes() const;

    winapi::Handle job_;
    winapi::Handle process_;
    bool killed_ = false;
};

}  // namespace intake::process
