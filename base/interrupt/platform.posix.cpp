#include "base/interrupt/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/posix/eintr.hpp"

namespace intake::interrupt::platform {
namespace {

// SIGHUP comes when the terminal closes or a CI step is cancelled, SIGQUIT from Ctrl-\; each
// ends the run as SIGINT and SIGTERM do.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The pipe the handler writes into, -1 while no handlers are in place, and how many handlers
// are inside on_signal(): lock-free atomics, so the handler may use them, and the handlers'
// owner closes the pipe only once none is using it.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_wake_write{-1};
std::atomic<int> g_delivering{0};

// Async-signal-safe only: write, errno, lock-free atomics. The handler stays in place: every
// signal, however close behind the last, goes to the watching thread, and none ends the process
// here.
extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    g_delivering.fetch_add(1);
    if (const int wake_write = g_wake_write.load(); wake_write >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Never blocks; when the pipe is full, the signals already in it suffice.
        (void)posix::retry_on_eintr([&] { return ::write(wake_write, &byte, 1); });
    }
    g_delivering.fetch_sub(1);
    errno = saved_errno;
}

// What the watching thread reads to end: no signal has the number 0.
constexpr unsigned char kStopWatching = 0;

const char* signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "SIGINT";
    }
}

// Ends the process as the signal's default action does, but a quit leaves no core file: it
// was asked for, not a crash.
[[noreturn]] void end_as_by(int signal) {
    if (signal == SIGQUIT) {
        const struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Delivers the signals as they come through the pipe, until told to stop.
void watch(int wake_read, const std::function<bool(const char*)>& deliver) {
    while (true) {
        unsigned char byte = 0;
        const ssize_t got = posix::retry_on_eintr([&] { return ::read(wake_read, &byte, 1); });
        if (got != 1 || byte == kStopWatching)
            return;
        if (deliver(signal_name(byte)))
            end_as_by(byte);
    }
}

class SignalHandlers final : public Handlers {
  public:
    SignalHandlers(int wake_read, int wake_write)
        : wake_read_(wake_read), wake_write_(wake_write) {}

    Result<void> start(std::function<bool(const char*)> deliver) {
        try {
            watcher_ = std::thread(watch, wake_read_, std::move(deliver));
        } catch (const std::system_error& error) {
            return Error::os(error.code().value());
        }
        g_wake_write.store(wake_write_);
        struct sigaction action {};
        action.sa_handler = on_signal;
        // Restarted, so that a signal does not make a write of the report fail half-way.
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        for (const int signal : kSignals) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0)
                return Error::last_os();
            if (previous.sa_handler == SIG_IGN)
                continue;
            if (::sigaction(signal, &action, nullptr) != 0)
                return Error::last_os();
            replaced_.push_back({signal, previous});
        }
        return {};
    }

    ~SignalHandlers() override {
        for (const auto& [signal, previous] : replaced_)
            ::sigaction(signal, &previous, nullptr);
        // A handler that ran before the line above may still be writing: the pipe stays open
        // until it is out.
        g_wake_write.store(-1);
        while (g_delivering.load() != 0)
            std::this_thread::yield();
        if (watcher_.joinable()) {
            // The pipe may be full of signals the watcher has yet to deliver: retried until it
            // has room.
            while (posix::retry_on_eintr([&] { return ::write(wake_write_, &kStopWatching, 1); }) !=
                       1 &&
                   errno == EAGAIN)
                std::this_thread::yield();
            watcher_.join();
        }
        ::close(wake_read_);
        ::close(wake_write_);
    }

  private:
    int wake_read_;
    int wake_write_;
    std::thread watcher_;
    std::vector<std::pair<int, struct sigaction>> replaced_;
};

}  // namespace

Result<std::unique_ptr<Handlers>> install_handlers(std::function<bool(const char* what)> deliver) {
    // A starter may hand the process these blocked; they would never arrive. Threads started
    // from here on (the watcher too) inherit the mask.
    sigset_t handled;
    ::sigemptyset(&handled);
    for (const int signal : kSignals)
        ::sigaddset(&handled, signal);
    if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr); error != 0)
        return Error::os(error);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::last_os();
    if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        const Error error = Error::last_os();
        ::close(ends[0]);
        ::close(ends[1]);
        return error;
    }
    auto handlers = std::make_unique<SignalHandlers>(ends[0], ends[1]);
    // On a failure the handlers go again, and with them what was put in place so far.
    if (auto started = handlers->start(std::move(deliver)); !started)
        return started.error();
    return std::unique_ptr<Handlers>(std::move(handlers));
}

Result<int> make_wake() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return Error::last_os();
    return wake;
}

void set_wake(int wake) {
    const std::uint64_t one = 1;
    (void)posix::retry_on_eintr([&] { return ::write(wake, &one, sizeof one); });
}

void close_wake(int wake) {
    ::close(wake);
}

}  // namespace intake::interrupt::platform
