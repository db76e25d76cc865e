#include "tests/jex/run_program.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "base/text/utf16.hpp"
#include "base/winapi/handle.hpp"

namespace jex_test {
namespace {

using intake::Error;
using intake::ErrorKind;
using intake::winapi::Handle;

// A pipe whose `child` end the program inherits; ours is not inheritable.
struct Pipe {
    Handle ours;
    Handle child;
};

intake::Result<void> open_pipe(Pipe& pipe, bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0))
        return Error::last_os();
    pipe.ours = Handle(child_reads ? write_end : read_end);
    pipe.child = Handle(child_reads ? read_end : write_end);
    if (!::SetHandleInformation(pipe.ours.get(), HANDLE_FLAG_INHERIT, 0))
        return Error::last_os();
    return {};
}

// One word of a command line as the C runtime splits it: quoted when it holds white space or a
// quote, with the backslashes before a quote (or the closing quote) doubled.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L'"';
}

// "NAME=value\0...\0\0", sorted by name without regard to case, as Windows keeps it.
std::wstring environment_block(const std::vector<std::string>& variables) {
    std::vector<std::wstring> entries;
    for (const std::string& variable : variables)
        entries.push_back(intake::text::utf8_to_wide(variable));
    const auto upper_name = [](const std::wstring& entry) {
        std::wstring name = entry.substr(0, entry.find(L'='));
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        return upper_name(a) < upper_name(b);
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // An empty block still needs its two terminators.
    block += L'\0';
    if (entries.empty())
        block += L'\0';
    return block;
}

void write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        // A program that stops reading breaks the pipe, which is its right.
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr))
            return;
        bytes.remove_prefix(put);
    }
}

void read_all(HANDLE handle, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    // Ends with ERROR_BROKEN_PIPE once every writer has closed its end.
    while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

}  // namespace

std::string missing_file_error() {
    return Error::os(ERROR_FILE_NOT_FOUND).display();
}

std::string directory_read_error() {
    // ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW-w64's winerror.h does not name.
    return Error::os(336).display();
}

bool can_limit_file_size() {
    return false;
}

intake::Result<ProgramOutcome> run_program(const std::string& program, const ProgramInput& input) {
    const std::wstring application = intake::text::utf8_to_wide(program);
    std::wstring command_line = quoted(application);
    for (const std::string& argument : input.arguments)
        command_line += L' ' + quoted(intake::text::utf8_to_wide(argument));
    std::wstring environment = environment_block(input.environment);

    Pipe in, out, err;
    for (auto [pipe, child_reads] : {std::pair{&in, true}, {&out, false}, {&err, false}}) {
        if (auto opened = open_pipe(*pipe, child_reads); !opened)
            return opened.error();
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.child.get();
    startup.hStdOutput = out.child.get();
    startup.hStdError = err.child.get();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                          nullptr, &startup, &started)) {
        return Error::with_path(program, Error::last_os());
    }
    const Handle process(started.hProcess);
    ::CloseHandle(started.hThread);
    // Only the program holds these now, so the pipes end when it does.
    in.child.reset();
    out.child.reset();
    err.child.reset();

    ProgramOutcome outcome;
    std::thread writer([&] {
        write_all(in.ours.get(), input.stdin_bytes);
        in.ours.reset();
    });
    std::thread stdout_reader([&] { read_all(out.ours.get(), outcome.stdout_bytes); });
    std::thread stderr_reader([&] { read_all(err.ours.get(), outcome.stderr_bytes); });

    const DWORD waited =
        ::WaitForSingleObject(process.get(), static_cast<DWORD>(input.time_limit.count()));
    const bool timed_out = waited != WAIT_OBJECT_0;
    if (timed_out) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
    }
    writer.join();
    stdout_reader.join();
    stderr_reader.join();
    if (timed_out)
        return Error::custom(ErrorKind::TimedOut, "the program outlived the time limit");

    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return Error::last_os();
    outcome.exit_code = static_cast<int>(code);
    return outcome;
}

}  // namespace jex_test
