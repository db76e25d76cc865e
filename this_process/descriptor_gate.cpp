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
    int waiting_alone = 0;
    bool alone = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// This thread's nested holds, counted as one.
thread_local int t_holds = 0;

}  // namespace

DescriptorUse::DescriptorUse() {
    if (t_holds++ > 0)
        return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.alone && g.waiting_alone == 0; });
    ++g.holders;
}

DescriptorUse::~DescriptorUse() {
    if (--t_holds > 0)
        return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        --g.holders;
    }
    g.changed.notify_all();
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
