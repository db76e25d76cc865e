#pragma once

// A tool is its supervisor's child and runs as the same user, so it can stop its supervisor with
// a signal, which would then report nothing more. This process sees such a stop as it happens
// (waitid with WSTOPPED, on a thread of its own that blocks while nothing is stopped) and
// continues the supervisor at once: no run waits on a timer for it. Only a stop by a signal is
// seen: a tracer's (a debugger's) is told to the tracer, not to the parent. Linux only.

#include "errors/result.hpp"

namespace intake::process::stopped_supervisors {

// Starts the watching thread unless it runs already; before the first supervisor starts. An
// error naming that thread when the system would not start it (a later call tries again).
Result<void> watch();

// A supervisor has been started. Every child of this process that a signal stops is continued:
// programs that run tools start nothing else.
void started();

}  // namespace intake::process::stopped_supervisors
