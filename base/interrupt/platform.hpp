#pragma once

// What the interrupt facility needs from the system. One implementation per platform
// (platform.posix.cpp, platform.windows.cpp).

#include <functional>
#include <memory>

#include "base/errors/result.hpp"

namespace intake::interrupt::platform {

// The handlers of the platform's interrupts (POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT;
// Windows: the console's Ctrl-C, Ctrl-Break and close events), in place while this lives.
// Destroying it puts back what was there before and returns once no delivery is running and
// the thread that delivered them has ended.
class Handlers {
  public:
    virtual ~Handlers() = default;
};

// Catches the interrupts and calls `deliver` for each with its name ("SIGINT", "Ctrl-C", ...),
// a string that lives for the whole program, from an ordinary thread (not a signal handler),
// one after another. When `deliver` returns true, the process ends as that interrupt would have
// ended it by default. One set of handlers at a time.
Result<std::unique_ptr<Handlers>> install_handlers(std::function<bool(const char* what)> deliver);

// A descriptor that a poll sees readable once set_wake() has been called on it (POSIX); an
// error on Windows, whose runs wait on events of their own.
Result<int> make_wake();
void set_wake(int wake);
void close_wake(int wake);

}  // namespace intake::interrupt::platform
