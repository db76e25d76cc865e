#include "interrupt/interrupt.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "interrupt/platform.hpp"

namespace intake::interrupt {
namespace {

struct State {
    std::mutex mutex;
    std::vector<Registration*> registrations;  // guarded by mutex
    std::atomic<const char*> what{nullptr};
    std::once_flag installed;
    std::optional<Error> install_error;

    // Separate from `mutex`, which callbacks hold while they kill programs.
    std::mutex cleanup_mutex;
    std::condition_variable cleanup_done;
    std::vector<const Cleanup*> cleanups;  // guarded by cleanup_mutex
    std::atomic<bool> ending{false};       // written under cleanup_mutex
};

// Never destroyed: the thread that delivers an interrupt may still use it while the process
// exits.
State& state() {
    static State* const instance = new State;
    return *instance;
}

// Tells which work the process is ending without, since what it held may be left behind.
void warn_unfinished(const char* what, const std::vector<std::string>& names) {
    std::string text = std::string("warning: a second ") + what + " ends the process before ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        text += names[i];
    }
    const bool one = names.size() == 1;
    text += one ? " has finished; what it started may still run and what it made may be left\n"
                : " have finished; what they started may still run and what they made may be "
                  "left\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

Result<void> install() {
    State& s = state();
    std::call_once(s.installed, [&] {
        if (auto installed =
                platform::install_handlers([](const char* what) { return arrived(what); });
            !installed)
            s.install_error = installed.error();
    });
    if (s.install_error)
        return *s.install_error;
    return {};
}

bool requested() {
    return state().what.load(std::memory_order_acquire) != nullptr;
}

std::string_view signal_name() {
    const char* what = state().what.load(std::memory_order_acquire);
    return what != nullptr ? std::string_view(what) : std::string_view();
}

bool request(const char* what) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Set under the lock, so a Registration made at the same time either is called here or sees
    // the flag in its constructor.
    const char* expected = nullptr;
    if (!s.what.compare_exchange_strong(expected, what, std::memory_order_acq_rel))
        return false;
    for (Registration* registration : s.registrations)
        registration->on_interrupt_();
    return true;
}

bool arrived(const char* what, std::chrono::milliseconds bound) {
    State& s = state();
    // Decided by the flag itself, so that of two interrupts arriving together on two threads
    // (as console events do on Windows) exactly one is the first.
    if (request(what))
        return false;
    std::unique_lock lock(s.cleanup_mutex);
    s.ending.store(true, std::memory_order_release);
    if (!s.cleanup_done.wait_for(lock, bound, [&] { return s.cleanups.empty(); })) {
        std::vector<std::string> names;
        for (const Cleanup* cleanup : s.cleanups)
            names.push_back(cleanup->what_);
        warn_unfinished(what, names);
    }
    return true;
}

bool ending() {
    return state().ending.load(std::memory_order_acquire);
}

void reset_for_testing() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.what.store(nullptr, std::memory_order_release);
    std::lock_guard cleanup_lock(s.cleanup_mutex);
    s.ending.store(false, std::memory_order_release);
}

Registration::Registration(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.registrations.push_back(this);
    if (s.what.load(std::memory_order_acquire) != nullptr)
        on_interrupt_();
}

Registration::~Registration() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.registrations, this);
}

Cleanup::Cleanup(std::string what) : what_(std::move(what)) {
    State& s = state();
    {
        std::lock_guard lock(s.cleanup_mutex);
        if (!s.ending.load(std::memory_order_acquire)) {
            s.cleanups.push_back(this);
            return;
        }
    }
    // The process is about to end; starting work now would only leave it half done.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

Cleanup::~Cleanup() {
    State& s = state();
    {
        std::lock_guard lock(s.cleanup_mutex);
        std::erase(s.cleanups, this);
    }
    s.cleanup_done.notify_all();
}

}  // namespace intake::interrupt
