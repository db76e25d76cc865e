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

Result<void> kill_orphans() {
    const std::unique_lock no_starts(registry().starting);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SUPERVISOR_KILL_BOUND_MS);
    static thread_local pid_t listed[kMostListed];
    while (true) {
        int count = 0;
        if (!list_children(::getpid(), listed, kMostListed, &count)) {
            return Error::custom(ErrorKind::Other,
                                 "the processes a dead supervisor left could not be listed: " +
                                     Error::last_os().display());
        }
        std::vector<pid_t> orphans;
        for (int i = 0; i < count; ++i) {
            if (!is_supervisor(listed[i]))
                orphans.push_back(listed[i]);
        }
        if (orphans.empty())
            return {};
        for (const pid_t orphan : orphans) {
            ::kill(orphan, SIGKILL);
            int status = 0;
            (void)posix::retry_on_eintr([&] { return ::waitpid(orphan, &status, WNOHANG); });
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string named;
            for (const pid_t orphan : orphans)
                named += (named.empty() ? "" : ", ") + std::to_string(orphan);
            return Error::custom(ErrorKind::Other,
                                 "process " + named + " could not be killed within " +
                                     std::to_string(SUPERVISOR_KILL_BOUND_MS / 1000) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace intake::process::orphans
