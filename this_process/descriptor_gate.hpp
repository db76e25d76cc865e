#pragma once

// Descriptors are one budget per process (RLIMIT_NOFILE on POSIX), shared by the tool runs of
// every check and the removal of every check's home. A run holds its descriptors for as long
// as its tool runs; a removal needs a few for a moment. A removal that finds none left waits
// until it is alone: until no run holds any, while no new run takes any. Runs end within their
// time limit, so the wait ends too, and every home can be removed at any limit that leaves a
// removal its few.

namespace intake::this_process {

// Held by whatever holds descriptors for a while: a run from before its first pipe until its
// last descriptor is closed; a removal's first attempt. Nested holds on one thread are one.
class DescriptorUse {
  public:
    DescriptorUse();
    ~DescriptorUse();
    DescriptorUse(const DescriptorUse&) = delete;
    DescriptorUse& operator=(const DescriptorUse&) = delete;
};

// Waits until no other holder of descriptors is left and keeps new ones out while it lives.
// A thread that holds a DescriptorUse itself would wait for itself: it is never alone then.
class DescriptorsAlone {
  public:
    DescriptorsAlone();
    ~DescriptorsAlone();
    DescriptorsAlone(const DescriptorsAlone&) = delete;
    DescriptorsAlone& operator=(const DescriptorsAlone&) = delete;

    // Whether this thread has the descriptors to itself.
    bool alone() const { return alone_; }

  private:
    bool alone_ = false;
};

}  // namespace intake::this_process
