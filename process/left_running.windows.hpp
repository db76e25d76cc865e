#pragma once

// What a run's job still holds as the run ends, before the job is killed. Windows only; used by
// command.windows.cpp.

#include <windows.h>

#include "process/left_running.hpp"

namespace intake::process {

// The processes of `job` still running but `program` (the run's own program, which is no
// leftover even when the run was cut off while it ran): the first ones named, the rest counted.
LeftRunning list_left_running(HANDLE job, DWORD program);

}  // namespace intake::process
