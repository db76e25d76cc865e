#pragma once

// The backstop under the per-run supervisors: this process is a child subreaper (the run
// machinery makes it one), so that when a tool kills its supervisor, everything the tool started
// lands here instead of on init, and kill_orphans() ends it. Every child of this process that is
// not a registered supervisor is taken for such an orphan: programs that run tools start nothing
// else. The registry also hands each supervisor's end, as the machinery's one waiting thread
// (child_waiter.linux.*) reaped it, to the run that holds it. Linux only.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::process::orphans {

// The supervisors alive now, how those that ended did, and the sweep that kills what a dead one
// left.
class Registry {
  public:
    Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Held while a supervisor is started, registered and watched through its pidfd: no sweep
    // runs in between and takes it for an orphan, and no child is reaped before its pidfd has
    // been opened or before it is known as a supervisor.
    class SupervisorStart {
      public:
        explicit SupervisorStart(Registry& registry);
        // The supervisor started; it is not an orphan until supervisor_gone().
        void started(pid_t supervisor);

      private:
        Registry& registry_;
        std::shared_lock<std::shared_mutex> no_sweep_;
        std::shared_lock<std::shared_mutex> no_reaping_;
    };

    // For the waiting thread: held from just before it reaps a child until it has told
    // reaped(), so that every start under way has registered its supervisor first.
    std::unique_lock<std::shared_mutex> starts_done() { return std::unique_lock(reaping_); }
    // Whether a child of this process is the registry's to reap: a supervisor, or what a sweep
    // killed. Any other child is someone else's, who waits for it.
    bool is_ours(pid_t child);
    // Every child that is the registry's to reap, not yet reaped.
    std::vector<pid_t> ours();
    // A child of this process has been reaped, with its wait status; a supervisor's is kept for
    // its run.
    void reaped(pid_t child, int wait_status);

    // The wait status of a registered supervisor once it has been reaped, waiting for that
    // until `deadline` at most (none: until it is).
    std::optional<int> await_end(
        pid_t supervisor,
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // The supervisor's run is done with it.
    void supervisor_gone(pid_t supervisor);

    // Kills every orphan and sees it reaped, for the supervisor's kill bound at most; an error
    // naming what could not be killed or listed.
    Result<void> kill_orphans();

  private:
    struct Supervisor {
        pid_t pid;
        std::optional<int> wait_status;  // once reaped
    };

    bool is_supervisor(pid_t pid);
    static int spared(pid_t child, void* registry);
    static int killed(const pid_t* listed, int count, void* registry);

    std::shared_mutex starting_;  // shared by starts, exclusive for a sweep
    std::shared_mutex reaping_;   // shared by starts, exclusive for the waiting thread's reaping
    std::mutex guard_;            // over `supervisors_`
    std::condition_variable ended_;
    std::vector<Supervisor> supervisors_;
    std::vector<pid_t> killed_;  // by a sweep, and not yet reaped
    // What one round of a sweep lists; only a sweep, holding `starting_` alone, uses it.
    std::unique_ptr<pid_t[]> listed_;
};

}  // namespace intake::process::orphans
