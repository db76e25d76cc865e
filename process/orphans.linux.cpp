#include "process/orphans.linux.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/children.linux.h"
#include "process/supervisor_protocol.linux.h"

namespace intake::process::orphans {
namespace {

// The most children listed in one round of a sweep; those beyond are found in the next.
constexpr int kMostListed = 4096;

void pause_briefly(long ms, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5L)));
}

}  // namespace

Registry::Registry() : listed_(std::make_unique_for_overwrite<pid_t[]>(kMostListed)) {}

Registry::SupervisorStart::SupervisorStart(Registry& registry)
    : registry_(registry), no_sweep_(registry.starting_), no_reaping_(registry.reaping_) {}

void Registry::SupervisorStart::started(pid_t supervisor) {
    const std::lock_guard lock(registry_.guard_);
    registry_.supervisors_.push_back({supervisor, std::nullopt});
}

bool Registry::is_ours(pid_t child) {
    const std::lock_guard lock(guard_);
    return std::find(killed_.begin(), killed_.end(), child) != killed_.end() ||
           std::any_of(supervisors_.begin(), supervisors_.end(),
                       [&](const Supervisor& s) { return s.pid == child; });
}

std::vector<pid_t> Registry::ours() {
    const std::lock_guard lock(guard_);
    std::vector<pid_t> children = killed_;
    for (const Supervisor& supervisor : supervisors_) {
        if (!supervisor.wait_status)
            children.push_back(supervisor.pid);
    }
    return children;
}

void Registry::reaped(pid_t child, int wait_status) {
    {
        const std::lock_guard lock(guard_);
        std::erase(killed_, child);
        const auto found = std::find_if(supervisors_.begin(), supervisors_.end(),
                                        [&](const Supervisor& s) { return s.pid == child; });
        if (found == supervisors_.end())
            return;  // an orphan
        found->wait_status = wait_status;
    }
    ended_.notify_all();
}

std::optional<int> Registry::await_end(
    pid_t supervisor, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(guard_);
    std::optional<int> status;
    const auto known = [&] {
        const auto found = std::find_if(supervisors_.begin(), supervisors_.end(),
                                        [&](const Supervisor& s) { return s.pid == supervisor; });
        // One not registered is not waited for: nothing would ever tell its end.
        if (found == supervisors_.end())
            return true;
        status = found->wait_status;
        return status.has_value();
    };
    if (deadline)
        ended_.wait_until(lock, *deadline, known);
    else
        ended_.wait(lock, known);
    return status;
}

void Registry::supervisor_gone(pid_t supervisor) {
    const std::lock_guard lock(guard_);
    std::erase_if(supervisors_, [&](const Supervisor& s) { return s.pid == supervisor; });
}

bool Registry::is_supervisor(pid_t pid) {
    const std::lock_guard lock(guard_);
    return std::any_of(supervisors_.begin(), supervisors_.end(),
                       [&](const Supervisor& s) { return s.pid == pid; });
}

int Registry::spared(pid_t child, void* registry) {
    return static_cast<Registry*>(registry)->is_supervisor(child) ? 1 : 0;
}

// The machinery's waiting thread reaps what was killed; the sweep goes on while any is listed,
// even as a zombie not yet reaped.
int Registry::killed(const pid_t* listed, int count, void* registry) {
    auto& self = *static_cast<Registry*>(registry);
    const std::lock_guard lock(self.guard_);
    for (int i = 0; i < count; ++i) {
        if (std::find(self.killed_.begin(), self.killed_.end(), listed[i]) == self.killed_.end())
            self.killed_.push_back(listed[i]);
    }
    return count > 0 ? 1 : 0;
}

// Kills every orphan listed, round after round, until none is listed any more: the waiting
// thread has reaped them all.
Result<void> Registry::kill_orphans() {
    const std::unique_lock no_starts(starting_);
    pid_t* const listed = listed_.get();
    const kill_sweep sweep{spared, killed, pause_briefly, this};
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
