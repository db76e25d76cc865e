#pragma once

// How the report reaches standard output and standard error. One implementation per platform
// (console.posix.cpp, console.windows.cpp).

#include "errors/result.hpp"

namespace intake::runner {

// Makes standard output and standard error take bytes as they are, so that every line ends in
// "\n" and a tool's own "\r\n" is shown as it wrote it, on every platform. Call it before
// anything is written to them.
Result<void> write_standard_streams_unchanged();

}  // namespace intake::runner
