#pragma once

// The per-run supervisor (supervisor.linux.c) travels inside every program that runs
// tools, as bytes linked in at build time, so that the suite is one file that works wherever it
// is copied or installed. Linux only (memfd).

#include "base/errors/result.hpp"
#include "base/posix/fd.hpp"

namespace intake::process {

// A descriptor of a sealed in-memory copy of the supervisor (close-on-exec), which the run
// machinery makes once and keeps for the process's whole life; or why it could not be made,
// worded for the user ("the run's supervisor could not be prepared: ...").
Result<posix::Fd> make_supervisor_image();

}  // namespace intake::process
