#pragma once

// The backstop under the per-run supervisors: this process is a child subreaper (the run
// machinery makes it one), so that when a tool kills its supervisor, everything the tool started
// lands here instead of on init, and kill_orphans() ends it. Every child of this process that is
// not a registered supervisor is taken for such an orphan: programs that run tools start nothing
// else. Linux only.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::process::orphans {

// The supervisors alive now, and the sweep that kills what a dead one left.
class Registry {
  public:
    Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Held while a supervisor is started and registered, so that no sweep runs in between and
    // takes it for an orphan.
    class SupervisorStart {
      public:
        explicit SupervisorStart(Registry& registry);
        // The supervisor started; it is not an orphan until supervisor_gone().
        void started(pid_t supervisor);

      private:
        Registry& registry_;
        std::shared_lock<std::shared_mutex> hold_;
    };

    // The supervisor has been reaped.
    void supervisor_gone(pid_t supervisor);

    // Kills and reaps every orphan, for the supervisor's kill bound at most; an error naming
    // what could not be killed or listed.
    Result<void> kill_orphans();

  private:
    bool is_supervisor(pid_t pid);
    static int spared(pid_t child, void* registry);

    std::shared_mutex starting_;  // shared by starts, exclusive for a sweep
    std::mutex guard_;            // over `supervisors_`
    std::vector<pid_t> supervisors_;
    // What one round of a sweep lists; only a sweep, holding `starting_` alone, uses it.
    std::unique_ptr<pid_t[]> listed_;
};

}  // namespace intake::process::orphans
