// A stand-in for the programs the suite runs; the first argument picks its behaviour. Text goes
// out as UTF-8.
//
//   echo-args ARG...          each argument as the C runtime split it, to stdout, each followed
//                             by a NUL byte
//   echo-args-shell32 ARG...  the same, as CommandLineToArgvW splits the command line
//   cat-stdin                 stdin to stdout
//   flood N                   N pattern bytes to stdout and to stderr, then stdin to stdout
//   exit N                    exits with code N (unsigned 32-bit) without reading stdin
//   crash                     dies of an access violation
//   close-stdin-and-exit      closes stdin unread, exits 0
//   sleep                     sleeps until killed
//   close-outputs-and-sleep   closes stdout and stderr, then sleeps until killed
//   orphan-sleeper PIDFILE    starts a sleeping grandchild that keeps stdout and stderr, writes
//                             its process id to PIDFILE and exits 0
//   orphan-holding-input PIDFILE
//                             starts a sleeping grandchild that keeps stdin, unread, and not
//                             stdout or stderr, writes its process id to PIDFILE and exits 0
//   keep-starting PIDFILE     writes its own process id to PIDFILE, then starts sleeping
//                             grandchildren like orphan-sleeper's one after another, 100 at
//                             most, and sleeps until killed
//   env-entries NAME          every environment entry whose name is NAME in any letter case,
//                             each followed by a NUL byte
//   environ                   every environment entry, "=C:" ones included, each followed by a
//                             NUL byte
//   inherited HANDLE          "inherited" when the handle value (decimal) is an inheritable pipe
//                             here, as it would be had it been handed down, else "not inherited"

#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/process/flood_pattern.hpp"

namespace {

std::string utf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                          size, nullptr, nullptr);
    return bytes;
}

void write_all(DWORD which, std::string_view bytes) {
    const HANDLE handle = ::GetStdHandle(which);
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(handle, bytes.data(), chunk, &put, nullptr))
            ::ExitProcess(120);
        bytes.remove_prefix(put);
    }
}

void copy_stdin_to_stdout() {
    static char buffer[65536];
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                return;
            ::ExitProcess(121);
        }
        if (got == 0)
            return;
        write_all(STD_OUTPUT_HANDLE, std::string_view(buffer, got));
    }
}

[[noreturn]] void sleep_forever() {
    while (true)
        ::Sleep(INFINITE);
}

void flood(std::size_t total) {
    constexpr std::size_t kChunk = 65536;
    for (std::size_t done = 0; done < total; done += kChunk) {
        const std::string chunk =
            intake::process::testing::flood_pattern(done, std::min(kChunk, total - done));
        write_all(STD_OUTPUT_HANDLE, chunk);
        write_all(STD_ERROR_HANDLE, chunk);
    }
    copy_stdin_to_stdout();
}

// Starts this program again in "sleep" mode holding our standard input, or our standard output
// and error, and no other handle of ours; returns its process id.
DWORD start_sleeper(bool keep_input, bool keep_outputs) {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        ::ExitProcess(123);
    std::wstring line = L"child sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
    // Ours came inheritable; only the kept ones may stay so.
    ::SetHandleInformation(input, HANDLE_FLAG_INHERIT, keep_input ? HANDLE_FLAG_INHERIT : 0);
    for (HANDLE handle : {output, errors})
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, keep_outputs ? HANDLE_FLAG_INHERIT : 0);
    startup.hStdInput = keep_input ? input : nullptr;
    startup.hStdOutput = keep_outputs ? output : nullptr;
    startup.hStdError = keep_outputs ? errors : nullptr;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started)) {
        ::ExitProcess(123);
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

std::wstring_view entry_name(std::wstring_view entry) {
    const std::size_t equals = entry.find(L'=', 1);
    return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

void write_environment(const wchar_t* only_name) {
    wchar_t* const block = ::GetEnvironmentStringsW();
    std::string report;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        const std::wstring_view name = entry_name(text);
        if (only_name == nullptr ||
            ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), only_name, -1,
                                   TRUE) == CSTR_EQUAL) {
            report += utf8(text);
            report += '\0';
        }
    }
    ::FreeEnvironmentStringsW(block);
    write_all(STD_OUTPUT_HANDLE, report);
}

// Whole or not at all, so that a reader never sees the file empty.
void write_pid_file(const wchar_t* path, DWORD pid) {
    const std::filesystem::path target(path);
    std::filesystem::path partial = target;
    partial += L".partial";
    std::ofstream(partial) << pid << "\n";
    if (!::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        ::ExitProcess(126);
}

bool is_inherited_pipe(HANDLE handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0 &&
           ::GetFileType(handle) == FILE_TYPE_PIPE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 125;
    const std::wstring_view mode = argv[1];
    if (mode == L"echo-args") {
        std::string report;
        for (int i = 2; i < argc; ++i) {
            report += utf8(argv[i]);
            report += '\0';
        }
        write_all(STD_OUTPUT_HANDLE, report);
    } else if (mode == L"echo-args-shell32") {
        int count = 0;
        wchar_t** const split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (split == nullptr)
            return 122;
        std::string report;
        for (int i = 2; i < count; ++i) {
            report += utf8(split[i]);
            report += '\0';
        }
        ::LocalFree(split);
        write_all(STD_OUTPUT_HANDLE, report);
    } else if (mode == L"cat-stdin") {
        copy_stdin_to_stdout();
    } else if (mode == L"flood" && argc == 3) {
        flood(std::wcstoull(argv[2], nullptr, 10));
    } else if (mode == L"exit" && argc == 3) {
        ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    } else if (mode == L"crash") {
        // No error box, and no debugger either (Wine starts one unless a filter says otherwise):
        // the process ends with the exception's code, as an unattended crash does.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        ::SetUnhandledExceptionFilter(
            [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        // Read at run time, so the compiler cannot see the null pointer and put a trap instead.
        volatile std::uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
        return 124;
    } else if (mode == L"close-stdin-and-exit") {
        ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
    } else if (mode == L"sleep") {
        sleep_forever();
    } else if (mode == L"close-outputs-and-sleep") {
        ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
        ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
        sleep_forever();
    } else if (mode == L"orphan-sleeper" && argc == 3) {
        write_pid_file(argv[2], start_sleeper(false, true));
    } else if (mode == L"orphan-holding-input" && argc == 3) {
        write_pid_file(argv[2], start_sleeper(true, false));
    } else if (mode == L"keep-starting" && argc == 3) {
        write_pid_file(argv[2], ::GetCurrentProcessId());
        for (int i = 0; i < 100; ++i)
            start_sleeper(false, true);
        sleep_forever();
    } else if (mode == L"env-entries" && argc == 3) {
        write_environment(argv[2]);
    } else if (mode == L"environ") {
        write_environment(nullptr);
    } else if (mode == L"inherited" && argc == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        write_all(STD_OUTPUT_HANDLE, is_inherited_pipe(reinterpret_cast<HANDLE>(value))
                                         ? "inherited"
                                         : "not inherited");
    } else {
        return 125;
    }
    return 0;
}
