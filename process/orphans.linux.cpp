#include "process/orphans.linux.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/posix/eintr.hpp"
#include "process/children.linux.h"
#include "process/supervisor_protocol.linux.h"

namespace intake::process::orphans {
namespace {

// The most children listed in one round of a sweep; those beyond are found in the next.
constexpr int kMostListed = 4096;

// Reaps the orphans just killed, as far as they have ended; the other children of this process
// are supervisors, reaped by the runs that hold them.
int reap_listed(const pid_t* listed, int count, void*) {
    for (int i = 0; i < count; ++i) {
        int status = 0;
        (void)posix::retry_on_eintr([&] { return ::waitpid(listed[i], &status, WNOHANG); });
    }
    return count > 0 ? 1 : 0;
}

void pause_briefly(long ms, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5L)));
}

}  // namespace

Registry::Registry() : listed_(std::make_unique_for_overwrite<pid_t[]>(kMostListed)) {}

Registry::SupervisorStart::SupervisorStart(Registry& registry)
    : registry_(registry), hold_(registry.starting_) {}

void Registry::SupervisorStart::started(pid_t supervisor) {
    const std::lock_guard lock(registry_.guard_);
    registry_.supervisors_.push_back(supervisor);
}

void Registry::supervisor_gone(pid_t supervisor) {
    const std::lock_guard lock(guard_);
    std::erase(supervisors_, supervisor);
}

bool Registry::is_supervisor(pid_t pid) {
    const std::lock_guard lock(guard_);
    return std::find(supervisors_.begin(), supervisors_.end(), pid) != supervisors_.end();
}

int Registry::spared(pid_t child, void* registry) {
    return static_cast<Registry*>(registry)->is_supervisor(child) ? 1 : 0;
}

Result<void> Registry::kill_orphans() {
    const std::unique_lock no_starts(starting_);
    pid_t* const listed = listed_.get();
    const kill_sweep sweep{spared, reap_listed, pause_briefly, this};
    int count = 0;
    int list_error = 0;
    const bool all_gone = kill_and_reap(&sweep, SUPERVISOR_KILL_BOUND_MS, listed, kMostListed,
                                        &count, &list_error) != 0;
    if (list_error != 0) {
        return Error::custom(ErrorKind::Other,
                             "the processes a dead supervisor left could not be listed: " +
                                 Error::os(list_error).display());
    }
    if (all_gone)
        return {};
    std::string named;
    for (int i = 0; i < count; ++i)
        named += (named.empty() ? "" : ", ") + std::to_string(listed[i]);
    return Error::custom(ErrorKind::Other, "process " + named + " could not be killed within " +
                                               std::to_string(SUPERVISOR_KILL_BOUND_MS / 1000) +
                                               " s");
}

}  // namespace intake::process::orphans
