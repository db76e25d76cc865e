#pragma once

// What the running of programs keeps for the whole process, in one object that the process
// lifetime owns (prepare_runs() makes it, base/this_process/lifetime.hpp keeps it) and that each
// run is given (RunServices). On Linux: the supervisor's image, the registry of supervisors and the
// orphans a dead one leaves, and the one thread that waits for children: it reaps supervisors and
// orphans and continues a stopped supervisor (run_machinery.linux.hpp). Windows keeps nothing here.

#include <memory>

#include "base/errors/result.hpp"
#include "base/interrupt/interrupt.hpp"
#include "base/this_process/lifetime.hpp"

namespace intake::process {

class RunMachinery final : public this_process::RunMachinery {
  public:
    struct Parts;  // per platform

    // Everything made and tried now, so that a run finds it ready; the error says why runs
    // cannot be held here. `interrupts` is the watch the runs will hear.
    static Result<std::unique_ptr<RunMachinery>> make(interrupt::Watch& interrupts);

    explicit RunMachinery(std::unique_ptr<Parts> parts);
    // Once no run is left: joins the threads it started.
    ~RunMachinery() override;
    RunMachinery(const RunMachinery&) = delete;
    RunMachinery& operator=(const RunMachinery&) = delete;

    Parts& parts() { return *parts_; }

  private:
    std::unique_ptr<Parts> parts_;
};

}  // namespace intake::process
