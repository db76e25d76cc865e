#include "base/interrupt/interrupt.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "base/interrupt/platform.hpp"

namespace intake::interrupt {
namespace {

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

Watch::Watch() = default;

Watch::~Watch() {
    // The handlers first: after this, nothing delivers into this watch.
    handlers_.reset();
    if (wake_ && wake_->has_value())
        platform::close_wake(wake_->value());
}

Result<void> Watch::install() {
    std::call_once(installed_, [&] {
        auto installed =
            platform::install_handlers([this](const char* what) { return arrived(what); });
        if (installed)
            handlers_ = std::move(installed).value();
        else
            install_error_ = installed.error();
    });
    if (install_error_)
        return *install_error_;
    return {};
}

bool Watch::requested() const {
    return what_.load(std::memory_order_acquire) != nullptr;
}

std::string_view Watch::signal_name() const {
    const char* what = what_.load(std::memory_order_acquire);
    return what != nullptr ? std::string_view(what) : std::string_view();
}

bool Watch::request(const char* what) {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a Registration made at the same time either is called here or sees
    // the flag in its constructor.
    const char* expected = nullptr;
    if (!what_.compare_exchange_strong(expected, what, std::memory_order_acq_rel))
        return false;
    if (wake_ && wake_->has_value())
        platform::set_wake(wake_->value());
    for (Registration* registration : registrations_)
        registration->on_interrupt_();
    return true;
}

bool Watch::arrived(const char* what, std::chrono::milliseconds bound) {
    // Decided by the flag itself, so that of two interrupts arriving together on two threads
    // (as console events do on Windows) exactly one is the first.
    if (request(what))
        return false;
    std::unique_lock lock(cleanup_mutex_);
    ending_.store(true, std::memory_order_release);
    if (!cleanup_done_.wait_for(lock, bound, [&] { return cleanups_.empty(); })) {
        std::vector<std::string> names;
        for (const Cleanup* cleanup : cleanups_)
            names.push_back(cleanup->what_);
        warn_unfinished(what, names);
    }
    return true;
}

bool Watch::ending() const {
    return ending_.load(std::memory_order_acquire);
}

Result<int> Watch::wake_descriptor() {
    std::lock_guard lock(mutex_);
    if (!wake_) {
        wake_.emplace(platform::make_wake());
        if (wake_->has_value() && requested())
            platform::set_wake(wake_->value());
    }
    return *wake_;
}

Registration::Registration(Watch& watch, std::function<void()> on_interrupt)
    : watch_(&watch), on_interrupt_(std::move(on_interrupt)) {
    enlist();
}

void Registration::enlist() {
    std::lock_guard lock(watch_->mutex_);
    watch_->registrations_.push_back(this);
    if (watch_->requested())
        on_interrupt_();
}

Registration::~Registration() {
    std::lock_guard lock(watch_->mutex_);
    std::erase(watch_->registrations_, this);
}

Cleanup::Cleanup(Watch& watch, std::string what) : watch_(&watch), what_(std::move(what)) {
    enlist();
}

void Cleanup::enlist() {
    {
        std::lock_guard lock(watch_->cleanup_mutex_);
        if (!watch_->ending()) {
            watch_->cleanups_.push_back(this);
            return;
        }
    }
    // The process is about to end; starting work now would only leave it half done.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

Cleanup::~Cleanup() {
    {
        std::lock_guard lock(watch_->cleanup_mutex_);
        std::erase(watch_->cleanups_, this);
    }
    watch_->cleanup_done_.notify_all();
}

}  // namespace intake::interrupt
