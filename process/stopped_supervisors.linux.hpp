#pragma once

// A tool is its supervisor's child and runs as the same user, so it can stop its supervisor with
// a signal, which would then report nothing more. This process sees such a stop as it happens
// (waitid with WSTOPPED, on a thread of its own that blocks while nothing is stopped) and
// continues the supervisor at once: no run waits on a timer for it. Only a stop by a signal is
// seen: a tracer's (a debugger's) is told to the tracer, not to the parent. Linux only.

#include <sys/types.h>

namespace intake::process::stopped_supervisors {

// A supervisor has been started; the first call also starts the watching thread. Every child of
// this process that a signal stops is continued: programs that run tools start nothing else.
void started();

}  // namespace intake::process::stopped_supervisors
