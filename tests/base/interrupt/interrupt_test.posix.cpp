// The real handlers: each case runs in a child process of its own, since a caught signal changes
// the process for good (a later signal ends the process).

#include "base/interrupt/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace intake::interrupt {
namespace {

// Exit codes of the child: 0 when all held, else the first step that did not.
enum Step {
    kInstallFailed = 10,
    kNotRequested,
    kWrongName,
    kCallbackNotRun,
    kCallbackOnSignalThread,
    kSecondSignalSurvived,
    kIgnoredNoLonger,
    kOtherNotCaught,
    kEndedTooSoon,
    kCalledAgain,
    kCleanupSurvived,
    kNoWatcherThread,
    kHandlerLeftInPlace,
    kWatcherThreadLeft,
};

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

const char* name_of(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGQUIT";
    }
}

struct ChildEnd {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

ChildEnd run_in_child(int (*body)(int), int argument) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (pid == 0) {
        // As a terminal's foreground job has them, whatever the test runner was started with.
        for (const int signal : kHandledSignals)
            ::signal(signal, SIG_DFL);
        std::_Exit(body(argument));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

// Whether `holds` comes true within 5 s.
template <class Condition>
bool comes_true(Condition holds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool becomes_requested(const Watch& watch) {
    return comes_true([&] { return watch.requested(); });
}

// Catches the signal, checks what came of it, then sends it again, which must end the process.
int catch_then_die(int signal) {
    Watch watch;
    if (!watch.install())
        return kInstallFailed;
    std::atomic<bool> called{false};
    std::atomic<bool> on_this_thread{false};
    const std::thread::id self = std::this_thread::get_id();
    Registration registration(watch, [&] {
        on_this_thread = std::this_thread::get_id() == self;
        called = true;
    });
    ::kill(::getpid(), signal);
    if (!becomes_requested(watch))
        return kNotRequested;
    if (watch.signal_name() != name_of(signal))
        return kWrongName;
    // The flag is set first, then the callbacks are called, on the watcher thread.
    if (!comes_true([&] { return called.load(); }))
        return kCallbackNotRun;
    if (on_this_thread)
        return kCallbackOnSignalThread;
    ::kill(::getpid(), signal);
    // Delivered before kill returns when it is not blocked; this is only a fallback.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return kSecondSignalSurvived;
}

TEST(InterruptHandlers, TheFirstSignalIsDeliveredTheSecondEndsTheProcess) {
    for (const int signal : kHandledSignals) {
        SCOPED_TRACE(signal);
        const ChildEnd end = run_in_child(catch_then_die, signal);
        EXPECT_FALSE(end.exited) << "exit code " << end.code;
        EXPECT_EQ(end.signal, signal);
    }
}

// SIGINT ignored from the start, as a shell leaves it for a background job: it stays so, while
// SIGTERM is still caught.
int ignored_stays_ignored(int) {
    ::signal(SIGINT, SIG_IGN);
    Watch watch;
    if (!watch.install())
        return kInstallFailed;
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != SIG_IGN)
        return kIgnoredNoLonger;
    ::kill(::getpid(), SIGINT);
    if (watch.requested())
        return kIgnoredNoLonger;
    ::kill(::getpid(), SIGTERM);
    if (!becomes_requested(watch))
        return kOtherNotCaught;
    if (watch.signal_name() != "SIGTERM")
        return kWrongName;
    return 0;
}

TEST(InterruptHandlers, ASignalIgnoredAtTheStartStaysIgnored) {
    const ChildEnd end = run_in_child(ignored_stays_ignored, 0);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.code, 0);
}

// A burst of signals while a check cleans up: the first is delivered once, the process lives on
// until the cleanup is done, and then ends by the second. Tells the parent through `report`
// that it was still alive once the end was under way.
int burst_waits_for_the_cleanup(int report) {
    Watch watch;
    if (!watch.install())
        return kInstallFailed;
    std::atomic<int> calls{0};
    Registration registration(watch, [&] { ++calls; });
    std::optional<Cleanup> check;
    check.emplace(watch, "check in progress");
    // Raised on this thread, each is handled before the next is sent: sent to the process, a
    // burst may be taken by several threads in another order than it was sent.
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGHUP})
        ::raise(signal);
    if (!becomes_requested(watch))
        return kNotRequested;
    if (watch.signal_name() != "SIGINT")
        return kWrongName;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!watch.ending()) {
        if (std::chrono::steady_clock::now() > until)
            return kEndedTooSoon;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (calls != 1)
        return kCalledAgain;
    const char alive = 'a';
    if (::write(report, &alive, 1) != 1)
        return kEndedTooSoon;
    check.reset();
    // The process ends as soon as the cleanup is gone; this is only a fallback.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return kCleanupSurvived;
}

TEST(InterruptHandlers, LaterSignalsWaitForTheCleanupsThenEndTheProcess) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const ChildEnd end = run_in_child(burst_waits_for_the_cleanup, report[1]);
    ::close(report[1]);
    char alive = 0;
    const ssize_t got = ::read(report[0], &alive, 1);
    ::close(report[0]);
    EXPECT_EQ(got, 1) << "the process ended while the cleanup was running";
    EXPECT_FALSE(end.exited) << "exit code " << end.code;
    EXPECT_EQ(end.signal, SIGHUP) << "ended by the second signal";
}

// A watch that goes puts the handlers back as they were and leaves no thread of its own behind.
int watch_ends_without_a_trace(int) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    // Counted against the count while the watch stands: a sanitizer's runtime may start a thread
    // of its own with the first thread this process makes, and keep it.
    const auto before = threads();
    std::ptrdiff_t during = 0;
    {
        Watch watch;
        if (!watch.install())
            return kInstallFailed;
        during = threads();
        if (during <= before)
            return kNoWatcherThread;
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler != SIG_DFL)
        return kHandlerLeftInPlace;
    // A joined thread's task may linger in /proc for a moment after it ended.
    if (!comes_true([&] { return threads() == during - 1; }))
        return kWatcherThreadLeft;
    return 0;
}

TEST(InterruptHandlers, AWatchThatGoesPutsTheHandlersBackAndEndsItsThread) {
    const ChildEnd end = run_in_child(watch_ends_without_a_trace, 0);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.code, 0);
}

}  // namespace
}  // namespace intake::interrupt
