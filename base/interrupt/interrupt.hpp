#pragma once

// Interrupts (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT): a flag, callbacks that stop what is running,
// and cleanups that the process waits for before it ends, all held by one Watch.
//
// Once a Watch is install()ed, the first interrupt sets its flag and calls every registered
// callback: an orderly end, in which every running program is killed and every check cleans up
// after itself. The handlers stay in place while the watch lives, so however many interrupts
// follow, none ends the process by surprise. A later one hurries the end: it waits for the
// cleanups that are still running (at most kHurriedEndBound) and then ends the process as that
// interrupt would by default. The callbacks run on an ordinary thread, never inside a signal
// handler.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::interrupt {

// How long a later interrupt waits for the cleanups before it ends the process regardless.
inline constexpr std::chrono::seconds kHurriedEndBound{2};

class Registration;
class Cleanup;
namespace platform {
class Handlers;
}

// The interrupts of one process: made with the process lifetime (base/this_process/lifetime.hpp)
// when the runner starts, or by a test of its own, and handed to whatever needs it.
class Watch {
  public:
    Watch();
    // Puts the handlers back as they were and returns once the thread that delivers the
    // interrupts has ended.
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Catches the process's interrupts for this watch. Only the first call does anything. A
    // signal the process was started with ignored (as nohup leaves SIGHUP, or a shell SIGINT for
    // background jobs) stays ignored; one it was started with blocked is unblocked.
    Result<void> install();

    // Whether an interrupt has arrived.
    bool requested() const;

    // The interrupt that arrived, e.g. "SIGINT" or "SIGTERM"; empty before one did.
    std::string_view signal_name() const;

    // Acts as if the interrupt `what` (a string that lives for the whole program) had just
    // arrived: sets the flag, then calls the callbacks. Only the first call counts, and returns
    // true.
    bool request(const char* what);

    // What the installed handlers call for every interrupt, in the order they arrive. The
    // first is request()ed and false is returned. A later one waits until no Cleanup is alive,
    // for at most `bound` (naming on standard error those it gave up on), and returns true:
    // the caller then ends the process.
    bool arrived(const char* what, std::chrono::milliseconds bound = kHurriedEndBound);

    // Whether a later interrupt is ending the process.
    bool ending() const;

    // A descriptor that is readable from the first interrupt on (its content is never read),
    // for runs that wait in a poll: made on the first call, closed with the watch. POSIX only.
    Result<int> wake_descriptor();

  private:
    friend class Registration;
    friend class Cleanup;

    std::mutex mutex_;
    std::vector<Registration*> registrations_;  // guarded by mutex_
    std::atomic<const char*> what_{nullptr};
    std::once_flag installed_;
    std::optional<Error> install_error_;
    std::optional<Result<int>> wake_;  // guarded by mutex_

    // Separate from `mutex_`, which callbacks hold while they kill programs.
    std::mutex cleanup_mutex_;
    std::condition_variable cleanup_done_;
    std::vector<const Cleanup*> cleanups_;  // guarded by cleanup_mutex_
    std::atomic<bool> ending_{false};       // written under cleanup_mutex_

    // Last, so that it goes first: no interrupt is delivered into a watch half gone.
    std::unique_ptr<platform::Handlers> handlers_;
};

// While alive, `on_interrupt` is called once an interrupt arrives, or at once from the
// constructor when one has arrived already. Calls hold the watch's lock: a callback must be
// quick (kill a process, write to a pipe) and must not create or destroy a Registration. Once
// the destructor has returned, the callback is not running and never runs again.
class Registration {
  public:
    Registration(Watch& watch, std::function<void()> on_interrupt);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    friend class Watch;
    void enlist();
    Watch* watch_;
    std::function<void()> on_interrupt_;
};

// Held across work that must be finished before the process ends: a check, with the program
// it runs and the home it removes. While one is alive, a later interrupt waits for it (see
// Watch::arrived()). Made once the process is ending, the constructor does not return: no new
// work starts then.
class Cleanup {
  public:
    // `what` names the work in the warning given when the process ends before it is done.
    Cleanup(Watch& watch, std::string what);
    ~Cleanup();
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

  private:
    friend class Watch;
    void enlist();
    Watch* watch_;
    std::string what_;
};

}  // namespace intake::interrupt
