#include "tests/checks/fake_jex_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fake_jex {

// In text mode the runtime would turn "\n" into "\r\n" on output and drop the "\r" on input.
void use_binary_stdio() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string read_stdin() {
    std::string input;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        input.append(buffer, got);
    return input;
}

long current_pid() {
    return static_cast<long>(::GetCurrentProcessId());
}

long start_lingering_process() {
    // Another copy of this program, told to write nothing and never exit, holding this one's
    // standard output and error.
    std::fflush(nullptr);
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0)
            std::exit(120);
        // A path that does not fit is cut and its length reported as the full buffer size, so only
        // a smaller length is a whole path; otherwise the buffer doubles, 260 to 520 and so on.
        if (length < self.size())
            break;
        self.resize(self.size() * 2);
    }
    // Its environment: this one's without any FAKE_JEX_* variable, then the ones that make it
    // linger quietly.
    std::wstring environment;
    if (wchar_t* const block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0';) {
            const std::wstring_view text(entry);
            entry += text.size() + 1;
            // Dropping these also drops FAKE_JEX_LINGER, without which the copy would start a copy
            // of its own, and so on without end.
            if (!text.starts_with(L"FAKE_JEX_")) {
                environment += text;
                environment += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const wchar_t* variable :
         {L"FAKE_JEX_HANG=1", L"FAKE_JEX_READ_STDIN=0", L"FAKE_JEX_STDERR="})
        environment += std::wstring(variable) + L'\0';
    // The block is a run of zero-terminated entries, and this second zero marks its end.
    environment += L'\0';

    // Inheritable copies: the handles this process was given need not be.
    const HANDLE current = ::GetCurrentProcess();
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    ::DuplicateHandle(current, ::GetStdHandle(STD_OUTPUT_HANDLE), current, &out, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    ::DuplicateHandle(current, ::GetStdHandle(STD_ERROR_HANDLE), current, &err, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started{};
    // The quotes keep a path with spaces as one argument, and the string is a local copy because
    // CreateProcessW may write into its command line.
    std::wstring command_line = L"\"" + std::wstring(self.data()) + L"\"";
    if (!::CreateProcessW(self.data(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                          &started))
        std::exit(121);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ::CloseHandle(out);
    ::CloseHandle(err);
    return static_cast<long>(started.dwProcessId);
}

}  // namespace fake_jex
