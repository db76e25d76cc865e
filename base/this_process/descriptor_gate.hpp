#pragma once

// Descriptors are one budget per process (RLIMIT_NOFILE on POSIX), shared by the tool runs of
// every check and the removal of every check's home. A run holds its descriptors for as long
// as its tool runs, and more of them while it starts; a file written needs one for a moment.
// Each holder says how many it may have open at once, and waits until the budget has room for
// them, so that checks running side by side take turns instead of failing one another. A holder
// with the gate to itself always gets in: what it cannot open then, the limit itself refuses.
//
// A removal's needs depend on the tree, so its first attempt counts as one; a removal that
// finds none left waits until it is alone: until no run holds any, while no new run takes any.
// Runs end within their time limit, so every wait ends too.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace intake::this_process {

// The budget of one process: made with the rest of what lives as long as the process (a test
// makes its own), and handed to each holder below. A thread waiting to be alone goes first:
// holders already in finish, new ones wait, so a steady stream of runs cannot keep a removal out.
class DescriptorGate {
  public:
    DescriptorGate() = default;
    DescriptorGate(const DescriptorGate&) = delete;
    DescriptorGate& operator=(const DescriptorGate&) = delete;

    // Each time a holder lets go of descriptors, this count grows.
    std::uint64_t releases();
    // For a holder whose descriptors ran out although the budget admitted it (something outside
    // the gate holds some): waits until another holder has let go of some since `releases_seen`
    // (releases() before the attempt) and returns true; false at once when no other holder is
    // left, as then nothing will free any.
    bool await_release(std::uint64_t releases_seen);

  private:
    friend class DescriptorUse;
    friend class DescriptorsAlone;

    // Waits until `needed` more fit, then counts them in.
    void admit(std::unique_lock<std::mutex>& lock, int needed);
    // Counts out what a holder reserved.
    void release(int reserved);

    std::mutex mutex_;
    std::condition_variable changed_;
    int holders_ = 0;
    int reserved_ = 0;  // by the holders, together
    int budget_ = -1;   // what the holders may have open together; negative: no limit counted
    bool budget_counted_ = false;  // in this busy spell
    std::uint64_t releases_ = 0;
    int waiting_alone_ = 0;
    bool alone_ = false;
    // Each thread's nested holds, counted as one.
    std::unordered_map<std::thread::id, int> holds_;
};

// Held by whatever holds descriptors for a while: a run from before its first pipe until its
// last descriptor is closed; a file written; a removal's first attempt. Nested holds on one
// thread are one, and reserve nothing more.
class DescriptorUse {
  public:
    explicit DescriptorUse(DescriptorGate& gate, int needed = 1);
    ~DescriptorUse();
    DescriptorUse(const DescriptorUse&) = delete;
    DescriptorUse& operator=(const DescriptorUse&) = delete;

    // Lets go of what this hold reserved and waits, as a new holder would, until `needed`
    // descriptors fit. Only while this thread has none of them open.
    void wait_for(int needed);
    // From now on this holder has at most `needed` open, fewer than before.
    void keep(int needed);

  private:
    DescriptorGate& gate_;
    int reserved_ = 0;
    bool outermost_ = false;
};

// Waits until no other holder of descriptors is left and keeps new ones out while it lives.
// A thread that holds a DescriptorUse itself would wait for itself: it is never alone then.
class DescriptorsAlone {
  public:
    explicit DescriptorsAlone(DescriptorGate& gate);
    ~DescriptorsAlone();
    DescriptorsAlone(const DescriptorsAlone&) = delete;
    DescriptorsAlone& operator=(const DescriptorsAlone&) = delete;

    // Whether this thread has the descriptors to itself.
    bool alone() const { return alone_; }

  private:
    DescriptorGate& gate_;
    bool alone_ = false;
};

namespace platform {
// How many more descriptors this process may open now, or a negative number when no limit
// worth counting applies.
int descriptors_left();
}  // namespace platform

}  // namespace intake::this_process
