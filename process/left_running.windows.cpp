#include "process/left_running.windows.hpp"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/errors/result.hpp"
#include "base/text/utf16.hpp"
#include "base/winapi/handle.hpp"

namespace intake::process {

namespace {

// As many as the Linux side names and counts, and as much of a command line.
constexpr std::size_t kNamed = 20;
constexpr std::size_t kListed = 4096;
constexpr std::size_t kCommandLineBytes = 200;

// The ids of the job's processes, at most kListed of them.
std::vector<ULONG_PTR> job_process_ids(HANDLE job) {
    std::vector<std::byte> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    while (true) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        const bool listed = ::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                                        static_cast<DWORD>(buffer.size()), nullptr);
        if (!listed && ::GetLastError() != ERROR_MORE_DATA)
            return {};
        if (listed || list->NumberOfProcessIdsInList >= kListed ||
            list->NumberOfAssignedProcesses <= list->NumberOfProcessIdsInList) {
            return std::vector<ULONG_PTR>(list->ProcessIdList,
                                          list->ProcessIdList + list->NumberOfProcessIdsInList);
        }
        const std::size_t wanted = std::min<std::size_t>(list->NumberOfAssignedProcesses, kListed);
        buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + wanted * sizeof(ULONG_PTR));
    }
}

std::string program_of(HANDLE process) {
    std::vector<wchar_t> path(MAX_PATH);
    for (int tries = 0; tries < 4; ++tries) {
        DWORD length = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &length))
            return text::wide_to_utf8(std::wstring_view(path.data(), length));
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        path.resize(path.size() * 4);
    }
    return "(its file could not be seen: " + Error::last_os().display() + ")";
}

using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

std::string ntstatus_text(NTSTATUS status) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
    return hex;
}

// Through ProcessCommandLineInformation (Windows 8.1 and later).
Result<std::wstring> command_line_asked(QueryProcess query, HANDLE process) {
    std::vector<std::byte> buffer(4096);
    ULONG needed = 0;
    NTSTATUS status = query(process, kProcessCommandLineInformation, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &needed);
    if (status < 0 && needed > buffer.size()) {
        buffer.resize(needed);
        status = query(process, kProcessCommandLineInformation, buffer.data(),
                       static_cast<ULONG>(buffer.size()), &needed);
    }
    if (status < 0)
        return Error::custom(ErrorKind::Other, ntstatus_text(status));
    const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return std::wstring(line->Buffer, line->Length / sizeof(wchar_t));
}

// Read out of the process's own parameters, where a system without that class (Wine) keeps it
// too.
Result<std::wstring> command_line_read(QueryProcess query, HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    const NTSTATUS status = query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (status < 0)
        return Error::custom(ErrorKind::Other, ntstatus_text(status));
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                             nullptr)) {
        return Error::last_os();
    }
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!line.empty() && !::ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                                              line.size() * sizeof(wchar_t), nullptr)) {
        return Error::last_os();
    }
    return line;
}

// The process's command line, which only the native API gives of another process; why not,
// when it does not.
void take_command_line(HANDLE process, LeftProcess& left) {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll == nullptr
                           ? nullptr
                           : reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
                                 ::GetProcAddress(ntdll, "NtQueryInformationProcess")));
    if (query == nullptr) {
        left.command_line_unseen = "this system does not give it";
        return;
    }
    Result<std::wstring> line = command_line_asked(query, process);
    if (!line)
        line = command_line_read(query, process);
    if (!line) {
        left.command_line_unseen = "the system does not give it: " + line.error().display();
        return;
    }
    std::string text = text::wide_to_utf8(line.value());
    if (text.size() > kCommandLineBytes) {
        std::size_t cut = kCommandLineBytes;
        // Between characters, not inside one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        left.command_line_cut = true;
    }
    left.command_line = std::move(text);
}

// The console host Windows starts beside a console program is the system's, not the tool's.
bool is_console_host(const std::string& program) {
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::wstring host = std::wstring(system, length) + L"\\conhost.exe";
    const std::wstring wide = text::utf8_to_wide(program);
    return ::CompareStringOrdinal(wide.data(), static_cast<int>(wide.size()), host.data(),
                                  static_cast<int>(host.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

LeftRunning list_left_running(HANDLE job, DWORD program) {
    LeftRunning left;
    for (const ULONG_PTR id : job_process_ids(job)) {
        const auto pid = static_cast<DWORD>(id);
        if (pid == program)
            continue;
        winapi::Handle process(
            ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid));
        if (!process.is_open() && ::GetLastError() == ERROR_ACCESS_DENIED)
            process = winapi::Handle(
                ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        // One that is gone, or has exited, is no leftover.
        if (!process.is_open() && ::GetLastError() == ERROR_INVALID_PARAMETER)
            continue;
        if (process.is_open() && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
            continue;
        LeftProcess named;
        named.pid = pid;
        if (process.is_open()) {
            named.program = program_of(process.get());
            if (is_console_host(named.program))
                continue;
            if (left.named.size() == kNamed) {
                ++left.unnamed;
                continue;
            }
            take_command_line(process.get(), named);
        } else {
            if (left.named.size() == kNamed) {
                ++left.unnamed;
                continue;
            }
            const std::string why = Error::last_os().display();
            named.program = "(its file could not be seen: " + why + ")";
            named.command_line_unseen = why;
        }
        left.named.push_back(std::move(named));
    }
    left.unnamed_at_least = left.count() >= kListed;
    return left;
}

}  // namespace intake::process
