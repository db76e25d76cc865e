#include "base/this_process/descriptor_gate.hpp"

namespace intake::this_process {

// A holder with the gate to itself gets in without counting, so a lone run, one check at a time,
// never pays for a count. The budget of a busy spell is counted when a second holder comes:
// what the holders in have open then is counted as used, which errs on the side of waiting,
// until the gate is empty again.
void DescriptorGate::admit(std::unique_lock<std::mutex>& lock, int needed) {
    changed_.wait(lock, [&] {
        if (alone_ || waiting_alone_ != 0)
            return false;
        if (holders_ == 0)
            return true;
        if (!budget_counted_) {
            budget_ = platform::descriptors_left();
            budget_counted_ = true;
        }
        return budget_ < 0 || reserved_ + needed <= budget_;
    });
    if (holders_ == 0)
        budget_counted_ = false;
    ++holders_;
    reserved_ += needed;
}

void DescriptorGate::release(int reserved) {
    --holders_;
    reserved_ -= reserved;
    ++releases_;
}

DescriptorUse::DescriptorUse(DescriptorGate& gate, int needed) : gate_(gate) {
    std::unique_lock lock(gate_.mutex_);
    if (gate_.holds_[std::this_thread::get_id()]++ > 0)
        return;
    outermost_ = true;
    reserved_ = needed;
    gate_.admit(lock, needed);
}

DescriptorUse::~DescriptorUse() {
    {
        const std::lock_guard lock(gate_.mutex_);
        const auto holds = gate_.holds_.find(std::this_thread::get_id());
        if (--holds->second == 0)
            gate_.holds_.erase(holds);
        if (!outermost_)
            return;
        gate_.release(reserved_);
    }
    gate_.changed_.notify_all();
}

void DescriptorUse::wait_for(int needed) {
    if (!outermost_)
        return;
    std::unique_lock lock(gate_.mutex_);
    gate_.release(reserved_);
    gate_.changed_.notify_all();
    reserved_ = needed;
    gate_.admit(lock, needed);
}

void DescriptorUse::keep(int needed) {
    if (!outermost_ || needed >= reserved_)
        return;
    {
        const std::lock_guard lock(gate_.mutex_);
        gate_.reserved_ -= reserved_ - needed;
        reserved_ = needed;
        ++gate_.releases_;
    }
    gate_.changed_.notify_all();
}

std::uint64_t DescriptorGate::releases() {
    const std::lock_guard lock(mutex_);
    return releases_;
}

bool DescriptorGate::await_release(std::uint64_t releases_seen) {
    std::unique_lock lock(mutex_);
    const int own = holds_.contains(std::this_thread::get_id()) ? 1 : 0;
    changed_.wait(lock, [&] { return releases_ != releases_seen || holders_ - own == 0; });
    return releases_ != releases_seen;
}

DescriptorsAlone::DescriptorsAlone(DescriptorGate& gate) : gate_(gate) {
    std::unique_lock lock(gate_.mutex_);
    if (gate_.holds_.contains(std::this_thread::get_id()))
        return;
    ++gate_.waiting_alone_;
    gate_.changed_.wait(lock, [&] { return !gate_.alone_ && gate_.holders_ == 0; });
    --gate_.waiting_alone_;
    gate_.alone_ = true;
    alone_ = true;
}

DescriptorsAlone::~DescriptorsAlone() {
    if (!alone_)
        return;
    {
        const std::lock_guard lock(gate_.mutex_);
        gate_.alone_ = false;
    }
    gate_.changed_.notify_all();
}

}  // namespace intake::this_process
