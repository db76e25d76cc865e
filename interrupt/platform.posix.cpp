#include "interrupt/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace intake::interrupt::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written before the handlers are installed and only read afterwards, so the handler may use
// them.
int g_wake_write = -1;
bool g_caught[kSignalCount] = {};
struct sigaction g_previous[kSignalCount];

// Async-signal-safe only: sigaction, write, errno.
extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    // The previous handling comes back at once, so a second signal ends the process.
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_caught[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    while (::write(g_wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

// Waits on the pipe's read end for the first signal and delivers it as an ordinary call.
void watch(int wake_read, void (*deliver)(const char*)) {
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = ::read(wake_read, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1)
        return;
    deliver(byte == SIGTERM ? "SIGTERM" : "SIGINT");
}

}  // namespace

Result<void> install_handlers(void (*deliver)(const char* what)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::last_os();
    // The handler must never block; one byte is all it writes, but a second signal may race in
    // before the previous handling is back.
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

    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0)
            return Error::last_os();
        if (g_previous[i].sa_handler == SIG_IGN)
            continue;
        g_caught[i] = true;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    // Restarted, so that a signal does not make a write of the report fail half-way.
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaddset(&action.sa_mask, kSignals[i]);
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_caught[i] && ::sigaction(kSignals[i], &action, nullptr) != 0)
            return Error::last_os();
    }
    return {};
}

}  // namespace intake::interrupt::platform
