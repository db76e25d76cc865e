#include "process/orphans.linux.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "posix/eintr.hpp"
#include "process/children.linux.h"
#include "process/supervisor_protocol.linux.h"

namespace intake::process::orphans {
namespace {

// The most children listed in one round of a sweep; those beyond are found in the next.
constexpr int kMostListed = 4096;

struct Registry {
    std::shared_mutex starting;  // shared by starts, exclusive for a sweep
    std::mutex guard;            // over `supervisors`
    std::vector<pid_t> supervisors;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

bool is_supervisor(pid_t pid) {
    Registry& all = registry();
    const std::lock_guard lock(all.guard);
    return std::find(all.supervisors.begin(), all.supervisors.end(), pid) != all.supervisors.end();
}

}  // namespace

SupervisorStart::SupervisorStart() : hold_(registry().starting) {
    // Once, and only by programs that run tools. A failure leaves orphans to init, as before
    // there was a backstop; the supervisors still hold every run.
    static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)adopted;
}

void SupervisorStart::started(pid_t supervisor) {
    Registry& all = registry();
    const std::lock_guard lock(all.guard);
    all.supervisors.push_back(supervisor);
}

void supervisor_gone(pid_t supervisor) {
    Registry& all = registry();
    const std::lock_guard lock(all.guard);
    std::erase(all.supervisors, supervisor);
}

namespace {

int spared(pid_t child, void*) {
    return is_supervisor(child) ? 1 : 0;
}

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

Result<void> kill_orphans() {
    const std::unique_lock no_starts(registry().starting);
    static thread_local pid_t listed[kMostListed];
    const kill_sweep sweep{spared, reap_listed, pause_briefly, nullptr};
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
