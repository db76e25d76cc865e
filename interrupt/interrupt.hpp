#pragma once

// Interrupts (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT): a process-wide flag, callbacks that stop what is
// running, and cleanups that the process waits for before it ends.
//
// After install(), the first interrupt sets the flag and calls every registered callback: an
// orderly end, in which every running program is killed and every check cleans up after itself.
// The handlers stay in place, so however many interrupts follow, none ends the process by
// surprise. A later one hurries the end: it waits for the cleanups that are still running (at
// most kHurriedEndBound) and then ends the process as that interrupt would by default. The
// callbacks run on an ordinary thread, never inside a signal handler.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace intake::interrupt {

// How long a later interrupt waits for the cleanups before it ends the process regardless.
inline constexpr std::chrono::seconds kHurriedEndBound{2};

// Puts the handlers in place. Only the first call does anything. A signal the process was
// started with ignored (as nohup leaves SIGHUP, or a shell SIGINT for background jobs) stays
// ignored; one it was started with blocked is unblocked.
Result<void> install();

// Whether an interrupt has arrived.
bool requested();

// The interrupt that arrived, e.g. "SIGINT" or "SIGTERM"; empty before one did.
std::string_view signal_name();

// Acts as if the interrupt `what` (a string that lives for the whole program) had just arrived:
// sets the flag, then calls the callbacks. Only the first call counts, and returns true.
bool request(const char* what);

// What the installed handlers call for every interrupt, in the order they arrive. The first is
// request()ed and false is returned. A later one waits until no Cleanup is alive, for at most
// `bound` (naming on standard error those it gave up on), and returns true: the caller then
// ends the process.
bool arrived(const char* what, std::chrono::milliseconds bound = kHurriedEndBound);

// Whether a later interrupt is ending the process.
bool ending();

// Forgets the interrupts that arrived, so that the next one counts as the first again. Tests
// only.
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
    friend bool request(const char* what);
    std::function<void()> on_interrupt_;
};

// Held across work that must be finished before the process ends: a check, with the program
// it runs and the home it removes. While one is alive, a later interrupt waits for it (see
// arrived()). Made once the process is ending, the constructor does not return: no new work
// starts then.
class Cleanup {
  public:
    // `what` names the work in the warning given when the process ends before it is done.
    explicit Cleanup(std::string what);
    ~Cleanup();
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

  private:
    friend bool arrived(const char* what, std::chrono::milliseconds bound);
    std::string what_;
};

}  // namespace intake::interrupt
