#pragma once

// Everything that lives as long as the process, in one place: made by the runner when it starts
// (a test makes its own), and gone, its parts in the reverse order of their making, before the
// process ends.

#include <memory>
#include <utility>

#include "base/interrupt/interrupt.hpp"
#include "base/this_process/descriptor_gate.hpp"

namespace intake::this_process {

// What the running of programs keeps for the whole process (in process/: the threads that wait
// for child processes, the registry of their orphans and the like). process/ derives its own
// from this and makes it in one call; it is owned here so that it goes before the interrupt
// watch it registers with.
class RunMachinery {
  public:
    virtual ~RunMachinery() = default;
};

class ProcessLifetime {
  public:
    ProcessLifetime() = default;
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;

    interrupt::Watch& interrupts() { return interrupts_; }
    DescriptorGate& descriptors() { return descriptors_; }

    void keep_run_machinery(std::unique_ptr<RunMachinery> machinery) {
        run_machinery_ = std::move(machinery);
    }
    RunMachinery* run_machinery() const { return run_machinery_.get(); }

  private:
    interrupt::Watch interrupts_;
    DescriptorGate descriptors_;
    // Last, so that it goes first.
    std::unique_ptr<RunMachinery> run_machinery_;
};

}  // namespace intake::this_process
