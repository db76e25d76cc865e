// The real handlers: each case runs in a copy of this program with a console of its own, since a
// caught event changes the process for good (the handler is installed once, and the first event
// takes it away), and a console event reaches every process on the console.

#include "base/interrupt/interrupt.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/windows.hpp"

namespace intake::interrupt {
namespace {

constexpr const wchar_t* kChildVariable = L"INTAKE_INTERRUPT_TEST_CHILD";

// Exit codes of the child: 0 when all held, else the first step that did not.
enum Step : UINT {
    kInstallFailed = 10,
    kNotRequested,
    kWrongName,
    kCallbackNotRun,
    kCallbackOnMainThread,
    kSecondEventSurvived,
    kIgnoredNoLonger,
    kNotCaughtLater,
    kEventNotSent,
};

// What the system's own handler ends a process with on Ctrl-C or Ctrl-Break: STATUS_CONTROL_C_EXIT
// on Windows, 0 under Wine 8. The cases never end with 0 by themselves.
DWORD control_c_exit() {
    return test::running_under_wine() ? 0 : 0xC000013A;
}

// Waits up to 5 s for `condition`. The event arrives on a thread of its own, which sets the flag
// first and calls the callbacks after.
template <class Condition>
bool becomes_true(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Catches the event, checks what came of it, then sends it again, which must end the process.
UINT catch_then_die(DWORD event) {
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
    if (!::GenerateConsoleCtrlEvent(event, 0))
        return kEventNotSent;
    if (!becomes_true([&] { return watch.requested(); }))
        return kNotRequested;
    if (watch.signal_name() != (event == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break"))
        return kWrongName;
    if (!becomes_true([&] { return called.load(); }))
        return kCallbackNotRun;
    if (on_this_thread)
        return kCallbackOnMainThread;
    ::GenerateConsoleCtrlEvent(event, 0);
    // The event arrives soon; this is only a fallback.
    ::Sleep(5000);
    return kSecondEventSurvived;
}

// Ctrl-C ignored from the start, as it is in a new process group: it stays so. Once the process
// stops ignoring it, the handler that was installed meanwhile catches it.
UINT ignored_stays_ignored() {
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    Watch watch;
    if (!watch.install())
        return kInstallFailed;
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return kEventNotSent;
    // Long enough for a delivered event to show.
    ::Sleep(200);
    if (watch.requested())
        return kIgnoredNoLonger;
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return kEventNotSent;
    if (!becomes_true([&] { return watch.requested(); }))
        return kNotCaughtLater;
    if (watch.signal_name() != "Ctrl-C")
        return kWrongName;
    return 0;
}

// In the child, the case runs before GoogleTest starts and the process ends with its outcome.
const bool g_ran_as_child = [] {
    wchar_t which[16] = {};
    if (::GetEnvironmentVariableW(kChildVariable, which, 16) == 0)
        return false;
    const std::wstring name = which;
    UINT code = 99;
    if (name == L"ctrl-c") {
        code = catch_then_die(CTRL_C_EVENT);
    } else if (name == L"ctrl-break") {
        code = catch_then_die(CTRL_BREAK_EVENT);
    } else if (name == L"ignored") {
        code = ignored_stays_ignored();
    }
    ::ExitProcess(code);
}();

// Runs this program again as the child for `which`, on a console of its own; its exit code.
// CREATE_NO_WINDOW gives it one that is hidden (CREATE_NEW_CONSOLE would under Wine start a
// desktop process that holds CTest's output pipe open long after the test).
DWORD run_in_child(const wchar_t* which) {
    std::vector<wchar_t> self(MAX_PATH);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length == self.size()) {
        ADD_FAILURE() << "GetModuleFileNameW failed";
        return 0;
    }
    // The child inherits the variable; it is taken away again at once.
    ::SetEnvironmentVariableW(kChildVariable, which);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring command_line = L"\"" + std::wstring(self.data()) + L"\"";
    const BOOL created = ::CreateProcessW(self.data(), command_line.data(), nullptr, nullptr, FALSE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!created) {
        ADD_FAILURE() << "CreateProcessW failed with error " << error;
        return 0;
    }
    ::CloseHandle(started.hThread);
    DWORD code = 0;
    if (::WaitForSingleObject(started.hProcess, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the child did not end";
        ::TerminateProcess(started.hProcess, 1);
        ::WaitForSingleObject(started.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hProcess);
    return code;
}

TEST(InterruptHandlers, TheFirstCtrlCIsDeliveredTheSecondEndsTheProcess) {
    EXPECT_EQ(run_in_child(L"ctrl-c"), control_c_exit());
}

TEST(InterruptHandlers, TheFirstCtrlBreakIsDeliveredTheSecondEndsTheProcess) {
    const DWORD code = run_in_child(L"ctrl-break");
    // Wine 8 cannot send Ctrl-Break: GenerateConsoleCtrlEvent answers ERROR_INVALID_HANDLE.
    if (code == kEventNotSent && test::running_under_wine())
        GTEST_SKIP() << "Wine sends no Ctrl-Break";
    EXPECT_EQ(code, control_c_exit());
}

TEST(InterruptHandlers, CtrlCIgnoredAtTheStartStaysIgnored) {
    EXPECT_EQ(run_in_child(L"ignored"), 0u);
}

}  // namespace
}  // namespace intake::interrupt
