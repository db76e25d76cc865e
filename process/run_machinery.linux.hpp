#pragma once

// The run machinery's parts on Linux (run_machinery.hpp).

#include "base/posix/fd.hpp"
#include "process/child_waiter.linux.hpp"
#include "process/orphans.linux.hpp"
#include "process/run_machinery.hpp"

namespace intake::process {

struct RunMachinery::Parts {
    posix::Fd supervisor_image;  // supervisor_image.linux.*
    orphans::Registry orphans;
    // Last, so that its thread is joined first.
    ChildWaiter child_waiter{orphans};
};

}  // namespace intake::process
