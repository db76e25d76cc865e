#pragma once

// What the interrupt facility needs from the system. One implementation per platform
// (platform.posix.cpp, platform.windows.cpp).

#include "errors/result.hpp"

namespace intake::interrupt::platform {

// Catches the interrupts of the platform (POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT; Windows:
// the console's Ctrl-C, Ctrl-Break and close events) for good, and calls `deliver` for each with
// its name ("SIGINT", "Ctrl-C", ...), a string that lives for the whole program, from an ordinary
// thread (not a signal handler), one after another. When `deliver` returns true, the process
// ends as that interrupt would have ended it by default. Called once.
Result<void> install_handlers(bool (*deliver)(const char* what));

}  // namespace intake::interrupt::platform
