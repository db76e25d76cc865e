#pragma once

// Whether a run can be confined to a folder (Command::confine_to(), the suite's --confine):
// on Linux by the kernel's Landlock, set up by the run's supervisor for the tool alone
// (confine.linux.h); Windows has no such confinement here.

#include "base/errors/result.hpp"

namespace intake::process {

// Tried once, before any run: an Unsupported error whose display() is one line naming why runs
// cannot be confined here and the likely cause.
Result<void> runs_can_be_confined();

}  // namespace intake::process
