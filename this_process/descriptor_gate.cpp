#include "this_process/descriptor_gate.hpp"

#include <condition_variable>
#include <mutex>

namespace intake::this_process {

namespace {

// One gate for the process. A thread waiting to be alone goes first: holders already in finish,
// new ones wait, so a steady stream of runs cannot keep a removal out.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int holders = 0;
    int reserved = 0;  // by the holders, together
    int budget = -1;   // what the holders may have open together; negative: no limit counted
    std::uint64_t releases = 0;
    int waiting_alone = 0;
    bool alone = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// This thread's nested holds, counted as one.
thread_local int t_holds = 0;

// Waits until `needed` more fit, then counts them in. With no holder left the budget is
// measured afresh, as then the gate's holders have none of it open.
void admit(Gate& g, std::unique_lock<std::mutex>& lock, int needed) {
    g.changed.wait(lock, [&] {
        return !g.alone && g.waiting_alone == 0 &&
               (g.holders == 0 || g.budget < 0 || g.reserved + needed <= g.budget);
    });
    if (g.holders == 0)
        g.budget = platform::descriptors_left();
    ++g.holders;
    g.reserved += needed;
}

}  // namespace

DescriptorUse::DescriptorUse(int needed) {
    if (t_holds++ > 0)
        return;
    outermost_ = true;
    reserved_ = needed;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    admit(g, lock, needed);
}

DescriptorUse::~DescriptorUse() {
    --t_holds;
    if (!outermost_)
        return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        --g.holders;
        g.reserved -= reserved_;
        ++g.releases;
    }
    g.changed.notify_all();
}

void DescriptorUse::wait_for(int needed) {
    if (!outermost_)
        return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    --g.holders;
    g.reserved -= reserved_;
    ++g.releases;
    g.changed.notify_all();
    reserved_ = needed;
    admit(g, lock, needed);
}

void DescriptorUse::keep(int needed) {
    if (!outermost_ || needed >= reserved_)
        return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        g.reserved -= reserved_ - needed;
        reserved_ = needed;
        ++g.releases;
    }
    g.changed.notify_all();
}

std::uint64_t descriptor_releases() {
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    return g.releases;
}

bool await_descriptor_release(std::uint64_t releases_seen) {
    Gate& g = gate();
    const int own = t_holds > 0 ? 1 : 0;
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return g.releases != releases_seen || g.holders - own == 0; });
    return g.releases != releases_seen;
}

DescriptorsAlone::DescriptorsAlone() {
    if (t_holds > 0)
        return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.waiting_alone;
    g.changed.wait(lock, [&] { return !g.alone && g.holders == 0; });
    --g.waiting_alone;
    g.alone = true;
    alone_ = true;
}

DescriptorsAlone::~DescriptorsAlone() {
    if (!alone_)
        return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        g.alone = false;
    }
    g.changed.notify_all();
}

}  // namespace intake::this_process
