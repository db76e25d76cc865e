#pragma once

// The one way this process survives writing to a pipe or socket whose reader has gone: the
// report to a closed standard output, a tool's input it stopped reading, the channel to a run's
// supervisor. Every such write then fails with EPIPE, which its caller handles.

#include "base/errors/result.hpp"

namespace intake::this_process {

// Catches SIGPIPE with a handler that does nothing, unless the process was started with it
// ignored or caught already. Not SIG_IGN: an ignored signal would stay ignored in the programs
// this process starts, a caught one goes back to the default there. Process-wide; every run
// calls it again (one look at the disposition), so a default put back meanwhile is caught anew.
Result<void> survive_broken_pipes();

// Whether standard output is a pipe or socket whose reader has gone (such as `| head -1` after
// its line), so that a failed write to it is told as that rather than as a bare system error.
bool standard_output_reader_gone();

}  // namespace intake::this_process
