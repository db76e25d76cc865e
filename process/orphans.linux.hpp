#pragma once

// The backstop under the per-run supervisors: this process makes itself a child subreaper, so
// that when a tool kills its supervisor, everything the tool started lands here instead of on
// init, and kill_orphans() ends it. Every child of this process that is not a registered
// supervisor is taken for such an orphan: programs that run tools start nothing else. Linux only.

#include <sys/types.h>

#include <mutex>
#include <shared_mutex>

#include "errors/result.hpp"

namespace intake::process::orphans {

// Held while a supervisor is started and registered, so that no sweep runs in between and takes
// it for an orphan. Also makes this process the subreaper, once.
class SupervisorStart {
  public:
    SupervisorStart();
    // The supervisor started; it is not an orphan until supervisor_gone().
    void started(pid_t supervisor);

  private:
    std::shared_lock<std::shared_mutex> hold_;
};

// The supervisor has been reaped.
void supervisor_gone(pid_t supervisor);

// Kills and reaps every orphan, for the supervisor's kill bound at most; an error naming what
// could not be killed or listed.
Result<void> kill_orphans();

}  // namespace intake::process::orphans
