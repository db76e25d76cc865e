#pragma once

// Puts back what the process's starter may have taken away and the checks rely on. Called at
// the very start, before any file is opened and before any thread starts. One implementation per
// platform (start_up.posix.cpp, start_up.windows.cpp).

#include "errors/result.hpp"

namespace intake::runner {

// Opens the null device onto each of the standard descriptors 0 to 2 that is closed, so that no
// file or pipe the process opens later takes its place and has the report written into it.
// Nothing to do on Windows, where a missing standard handle is never reused.
Result<void> fill_closed_standard_streams();

// Gives the child-exit signal its default handling: started with it ignored, the system would
// reap every child itself and no run could learn how its program ended. Nothing to do on
// Windows.
Result<void> restore_child_exit_reports();

}  // namespace intake::runner
