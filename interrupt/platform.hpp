#pragma once

// What the interrupt facility needs from the system. One implementation per platform
// (platform.posix.cpp, platform.windows.cpp).

#include "errors/result.hpp"

namespace intake::interrupt::platform {

// Catches the interrupts of the platform (POSIX: SIGINT and SIGTERM; Windows: the console's
// Ctrl-C, Ctrl-Break and close events). On the first one it puts the previous handling back, so
// that a second one ends the process, and then calls `deliver` once with the interrupt's name
// ("SIGINT", "Ctrl-C", ...), a string that lives for the whole program, from an ordinary thread
// (not a signal handler). Called once.
Result<void> install_handlers(void (*deliver)(const char* what));

}  // namespace intake::interrupt::platform
