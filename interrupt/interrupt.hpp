#pragma once

// Interrupts (Ctrl-C, SIGTERM): a process-wide flag, and callbacks that stop what is running.
//
// After install(), the first interrupt sets the flag, puts the system's default handling back
// (so that a second one ends the process the usual way) and calls every registered callback.
// The callbacks run on an ordinary thread, never inside a signal handler.

#include <functional>
#include <string_view>

#include "errors/result.hpp"

namespace intake::interrupt {

// Puts the handlers in place. Only the first call does anything. A signal the process was
// started with ignored (as a shell does for background jobs) stays ignored.
Result<void> install();

// Whether an interrupt has arrived.
bool requested();

// The interrupt that arrived, e.g. "SIGINT" or "SIGTERM"; empty before one did.
std::string_view signal_name();

// Acts as if the interrupt `what` (a string that lives for the whole program) had just arrived:
// sets the flag, then calls the callbacks. The installed handlers end up here; tests may call it
// directly. Only the first call counts.
void request(const char* what);

// Forgets an interrupt that arrived, so that the next one counts again. Tests only: the system's
// handlers are not put back.
void reset_for_testing();

// While alive, `on_interrupt` is called once an interrupt arrives, or at once from the
// constructor when one has arrived already. Calls hold the facility's lock: a callback must be
// quick (kill a process, write to a pipe) and must not create or destroy a Registration. Once
// the destructor has returned, the callback is not running and never runs again.
class Registration {
  public:
    explicit Registration(std::function<void()> on_interrupt);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    friend void request(const char* what);
    std::function<void()> on_interrupt_;
};

}  // namespace intake::interrupt
