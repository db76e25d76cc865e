#pragma once

// Keeps the process alive when it writes to a pipe whose reader has gone, so that the write
// fails with an error the stream reports instead. One implementation per platform
// (broken_pipe.posix.cpp, broken_pipe.windows.cpp).

#include "errors/result.hpp"

namespace intake::runner {

// Process-wide. Programs the suite starts are not affected: they get the default behaviour.
Result<void> survive_broken_pipes();

}  // namespace intake::runner
