// run_main() with standard output a pipe nobody reads: the run ends with the failure status.
// It runs in a copy of this program, whose standard output is such a pipe and whose command
// line run_main() reads.

#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace {

constexpr const wchar_t* kChildVariable = L"INTAKE_BROKEN_PIPE_TEST_CHILD";

void passes() {}

// In the child, run_main() runs before GoogleTest starts and the process ends with its status.
// <iostream> above makes std::cout ready before this.
const bool g_ran_as_child = [] {
    if (::GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0)
        return false;
    static const CheckEntry table[] = {make_entry("a_check", check_wrapper<passes>)};
    char program[] = "checks";
    char* argv[] = {program, nullptr};
    ::ExitProcess(static_cast<UINT>(run_main(table, 1, argv)));
}();

TEST(BrokenPipe, ClosedStandardOutputGivesFailureStatusAndSaysWhy) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    ::CloseHandle(read_end);  // no reader: every write fails
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    ASSERT_TRUE(::CreatePipe(&err_read, &err_write, &inheritable, 0));
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::vector<wchar_t> self(MAX_PATH);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    ASSERT_TRUE(length > 0 && length < self.size());
    // The child inherits the variable; it is taken away again at once.
    ::SetEnvironmentVariableW(kChildVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = err_write;
    PROCESS_INFORMATION started{};
    // One thread, as on POSIX; run_main() reads the option from this command line.
    std::wstring command_line = L"\"" + std::wstring(self.data()) + L"\" --threads=1";
    const BOOL created = ::CreateProcessW(self.data(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    ::CloseHandle(write_end);
    ::CloseHandle(err_write);
    ASSERT_TRUE(created) << "CreateProcessW failed with error " << error;
    ::CloseHandle(started.hThread);

    const bool ended = ::WaitForSingleObject(started.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended)
        ::TerminateProcess(started.hProcess, 1);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hProcess);
    // A line or two: the pipe holds it until now.
    std::string err;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(err_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        err.append(buffer, got);
    ::CloseHandle(err_read);
    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(code, static_cast<DWORD>(kExitFailure)) << err;
    // Nothing but the lost report to complain of, and why.
    EXPECT_EQ(err,
              "checks: error: the report could not be written to standard output: the reader "
              "closed the pipe (Broken pipe)\n");
}

}  // namespace
}  // namespace intake::runner::testing
