#include "interrupt/interrupt.hpp"

#include <atomic>
#include <mutex>
#include <optional>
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
};

// Never destroyed: the thread that delivers an interrupt may still use it while the process
// exits.
State& state() {
    static State* const instance = new State;
    return *instance;
}

}  // namespace

Result<void> install() {
    State& s = state();
    std::call_once(s.installed, [&] {
        if (auto installed = platform::install_handlers(&request); !installed)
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

void request(const char* what) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Set under the lock, so a Registration made at the same time either is called here or sees
    // the flag in its constructor.
    const char* expected = nullptr;
    if (!s.what.compare_exchange_strong(expected, what, std::memory_order_acq_rel))
        return;
    for (Registration* registration : s.registrations)
        registration->on_interrupt_();
}

void reset_for_testing() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.what.store(nullptr, std::memory_order_release);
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

}  // namespace intake::interrupt
