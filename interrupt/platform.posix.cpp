#include "interrupt/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "posix/eintr.hpp"

namespace intake::interrupt::platform {
namespace {

// SIGHUP comes when the terminal closes or a CI step is cancelled, SIGQUIT from Ctrl-\; each
// ends the run as SIGINT and SIGTERM do.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written before the handlers are installed and only read afterwards, so the handler may use
// it.
int g_wake_write = -1;

// Async-signal-safe only: write, errno. The handler stays in place: every signal, however close
// behind the last, goes to the watching thread, and none ends the process here.
extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Never blocks; when the pipe is full, the signals already in it suffice.
    (void)posix::retry_on_eintr([&] { return ::write(g_wake_write, &byte, 1); });
    errno = saved_errno;
}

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

// Delivers the signals as they come through the pipe.
void watch(int wake_read, bool (*deliver)(const char*)) {
    while (true) {
        unsigned char byte = 0;
        const ssize_t got = posix::retry_on_eintr([&] { return ::read(wake_read, &byte, 1); });
        if (got != 1)
            return;
        if (deliver(signal_name(byte)))
            end_as_by(byte);
    }
}

}  // namespace

Result<void> install_handlers(bool (*deliver)(const char* what)) {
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
    g_wake_write = ends[1];

    try {
        std::thread(watch, ends[0], deliver).detach();
    } catch (const std::system_error& error) {
        ::close(ends[0]);
        ::close(ends[1]);
        g_wake_write = -1;
        return Error::os(error.code().value());
    }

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
    }
    return {};
}

}  // namespace intake::interrupt::platform
