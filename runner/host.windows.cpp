#include "runner/host.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text/utf16.hpp"

namespace intake::runner {

namespace {

// The C runtime opens the standard streams in text mode, which writes every "\n" as "\r\n":
// the report's own lines and each "\r\n" a tool wrote, which would become "\r\r\n".
Result<void> use_binary_mode(std::FILE* stream, const char* name) {
    const int fd = ::_fileno(stream);
    if (fd < 0)
        return {};  // not connected to anything: nothing is written there
    std::fflush(stream);
    if (::_setmode(fd, _O_BINARY) == -1) {
        return Error::custom(ErrorKind::Other, std::string("could not write ") + name +
                                                   " in binary mode: " + std::strerror(errno));
    }
    return {};
}

// The system keeps a thread's name in a UNICODE_STRING, whose length is a 16-bit count of bytes:
// at most 32766 UTF-16 code units. No UTF-8 text has more code units than bytes, so cutting the
// UTF-8 to that many bytes always fits.
constexpr std::size_t kThreadNameLimit = 32766;

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Thread descriptions came with Windows 10 1607; on older systems kernel32 lacks them, so the
// function is looked up rather than linked. Looked up at each call (once per check thread, a
// few microseconds) rather than kept in a static.
SetDescription set_description_function() {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr)
        return nullptr;
    const FARPROC found = ::GetProcAddress(kernel32, "SetThreadDescription");
    // Through the generic function pointer type, which GCC accepts any function pointer from.
    return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
}

Error from_hresult(HRESULT result) {
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return Error::os(HRESULT_CODE(result));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return Error::custom(ErrorKind::Other, std::string("the system answered HRESULT ") + text);
}

}  // namespace

Result<void> fill_closed_standard_streams() {
    return {};
}

Result<void> restore_child_exit_reports() {
    return {};
}

Result<void> write_standard_streams_unchanged() {
    if (auto out = use_binary_mode(stdout, "standard output"); !out)
        return out;
    return use_binary_mode(stderr, "standard error");
}

bool stdout_is_terminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

std::size_t thread_name_limit() {
    return kThreadNameLimit;
}

Result<void> set_current_thread_name(std::string_view name) {
    const SetDescription set = set_description_function();
    // Naming is a help for debuggers only; without the function there is nothing to do.
    if (set == nullptr)
        return {};
    const std::string cut = name_within_limit(name, kThreadNameLimit);
    const HRESULT result = set(::GetCurrentThread(), text::utf8_to_wide(cut).c_str());
    if (FAILED(result))
        return from_hresult(result);
    return {};
}

unsigned available_parallelism() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++count;
    return count > 0 ? count : 1;
}

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size) || size == 0)
        return "localhost";
    return text::wide_to_utf8(std::wstring_view(name, size));
}

bool repeat_commands_for_git_bash() {
    return true;
}

}  // namespace intake::runner
