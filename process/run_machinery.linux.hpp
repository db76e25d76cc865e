#pragma once

// The run machinery's parts on Linux (run_machinery.hpp).

#include "base/posix/fd.hpp"
#include "process/orphans.linux.hpp"
#include "process/run_machinery.hpp"
#include "process/stopped_supervisors.linux.hpp"

namespace intake::process {

struct RunMachinery::Parts {
    posix::Fd supervisor_image;  // supervisor_image.linux.*
    orphans::Registry orphans;
    // Last, so that its thread is joined first.
    stopped_supervisors::Watcher stop_watcher;
};

}  // namespace intake::process
