#include "process/command.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/utf16.hpp"
#include "base/this_process/environment.hpp"
#include "base/winapi/handle.hpp"
#include "process/batch_command_line.windows.hpp"
#include "process/command_platform.hpp"
#include "process/confinement.hpp"
#include "process/left_running.windows.hpp"
#include "process/pipe_thread.windows.hpp"
#include "process/process_tree.windows.hpp"
#include "process/running.hpp"

namespace intake::process {
namespace platform {

// A Windows process always ends with an exit code; there are no signals to name.
std::string_view signal_name(int) {
    return {};
}

}  // namespace platform

namespace {

using winapi::Handle;

constexpr DWORD kPipeBuffer = 64 * 1024;

Error os_error(DWORD code) {
    return Error::os(static_cast<int>(code));
}

struct Pipe {
    Handle read;
    Handle write;
};

// Neither end is inheritable: the child's end is made so only for its own start, and only the
// child named in that start's handle list receives it.
Result<Pipe> make_pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, kPipeBuffer))
        return Error::last_os();
    return Pipe{Handle(read), Handle(write)};
}

// Windows' own rule for names: case-insensitive by the system's upper-casing, so "Path", "PATH"
// and "path" are one variable, and so are "Ä" and "ä".
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE);
}

// The entries such as "=C:=C:\work" that keep each drive's current directory. They are not
// variables, so the snapshot leaves them out, but cmd.exe and the C runtime read them.
std::vector<std::wstring> drive_directory_entries() {
    std::vector<std::wstring> entries;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr)
        return entries;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        if (text.front() == L'=')
            entries.emplace_back(text);
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

// "NAME=value\0...\0\0", sorted by name without regard to case as CreateProcessW expects.
std::wstring environment_block(const platform::Variables& variables) {
    struct Entry {
        std::wstring text;
        std::size_t name_length;
    };
    std::vector<Entry> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        std::wstring text = text::utf8_to_wide(name);
        const std::size_t name_length = text.size();
        text += L'=';
        text += text::utf8_to_wide(value);
        entries.push_back({std::move(text), name_length});
    }
    for (std::wstring& text : drive_directory_entries()) {
        const std::size_t equals = text.find(L'=', 1);
        const std::size_t name_length = equals == std::wstring::npos ? text.size() : equals;
        entries.push_back({std::move(text), name_length});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return compare_names(std::wstring_view(a.text).substr(0, a.name_length),
                             std::wstring_view(b.text).substr(0, b.name_length)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const Entry& entry : entries) {
        block += entry.text;
        block += L'\0';
    }
    // An empty block still needs its terminating empty entry.
    if (block.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// One argument as the C runtime and CommandLineToArgvW split it back: quoted when it is empty or
// holds a blank or a quote; inside quotes, a quote is escaped with a backslash, and backslashes
// are doubled only where they come before a quote (an escaped one or the closing one).
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The first word follows other rules: it ends at the next quote when it starts with one, else at
// the next blank, and backslashes are never escapes in it. A path cannot hold a quote.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& arguments) {
    std::wstring line;
    if (!program.empty() && program.find_first_of(L" \t") == std::wstring::npos) {
        line = program;
    } else {
        line = L"\"" + program + L"\"";
    }
    for (const std::string& argument : arguments) {
        line += L' ';
        append_argument(line, text::utf8_to_wide(argument));
    }
    return line;
}

// 0 when something is there that may be started; otherwise ERROR_FILE_NOT_FOUND when nothing
// is, or ERROR_ACCESS_DENIED when what is there cannot be run (a directory, or a file we may not
// look at).
DWORD check_candidate(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ERROR_ACCESS_DENIED;
    return 0;
}

// The files a name may mean: itself when it has an extension, else the name with ".exe" or
// ".com", as Windows' own search does. A batch file is found only by its full name.
std::vector<std::wstring> candidates(const std::wstring& name) {
    if (std::filesystem::path(name).filename().has_extension())
        return {name};
    return {name + L".exe", name + L".com"};
}

bool is_batch_file(const std::wstring& file) {
    const std::wstring extension = std::filesystem::path(file).extension().native();
    return compare_names(extension, L".bat") == CSTR_EQUAL ||
           compare_names(extension, L".cmd") == CSTR_EQUAL;
}

std::optional<std::wstring> system_directory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::wstring(buffer, length);
}

// The system's own cmd.exe, never one a PATH or the current folder offers.
Result<std::wstring> system_cmd_exe() {
    std::optional<std::wstring> directory = system_directory();
    if (!directory)
        return Error::last_os();
    return *directory + L"\\cmd.exe";
}

// Where Windows looks last for a program; used when the child has no PATH at all.
std::vector<std::wstring> default_search_path() {
    std::vector<std::wstring> directories;
    if (std::optional<std::wstring> system = system_directory())
        directories.push_back(std::move(*system));
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        directories.emplace_back(buffer, length);
    return directories;
}

// PATH's directories in order; an entry may be quoted, and empty ones mean nothing.
std::vector<std::wstring> search_path(const std::optional<std::string>& path_variable) {
    if (!path_variable)
        return default_search_path();
    const std::wstring path = text::utf8_to_wide(*path_variable);
    std::vector<std::wstring> directories;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L';', start), path.size());
        std::wstring entry = path.substr(start, end - start);
        entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
        if (!entry.empty())
            directories.push_back(std::move(entry));
        start = end + 1;
    }
    return directories;
}

// The file to start. A path (with a slash, backslash or drive) names it; a bare name is looked
// up in the child's PATH only, the way the POSIX side does, so that the tool found does not
// depend on the suite's own directory or the current one. Either way a name without extension
// means the ".exe" or ".com" file. A candidate that exists but cannot be run is only remembered
// as "access denied" while the search goes on.
Result<std::wstring> resolve_program(const std::string& program,
                                     const std::optional<std::string>& path_variable) {
    const std::wstring name = text::utf8_to_wide(program);
    if (name.empty())
        return os_error(ERROR_FILE_NOT_FOUND);
    std::vector<std::wstring> directories;
    const bool is_path = name.find_first_of(L"/\\:") != std::wstring::npos;
    if (is_path) {
        directories.emplace_back();
    } else {
        directories = search_path(path_variable);
    }
    DWORD failure = ERROR_FILE_NOT_FOUND;
    for (const std::wstring& directory : directories) {
        std::wstring base = directory;
        if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
            base += L'\\';
        base += name;
        for (const std::wstring& candidate : candidates(base)) {
            const DWORD problem = check_candidate(candidate);
            if (problem == 0)
                return candidate;
            if (problem == ERROR_ACCESS_DENIED)
                failure = ERROR_ACCESS_DENIED;
        }
    }
    return os_error(failure);
}

// The child's three pipe ends as the only handles it inherits, whatever other handles of this
// process are inheritable at that moment (a concurrent start's, for one).
class InheritedHandles {
  public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (ready_)
            ::DeleteProcThreadAttributeList(list());
    }

    Result<void> set(HANDLE input, HANDLE output, HANDLE errors) {
        handles_[0] = input;
        handles_[1] = output;
        handles_[2] = errors;
        for (HANDLE handle : handles_) {
            if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
                return Error::last_os();
        }
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size))
            return Error::last_os();
        ready_ = true;
        // The list points into handles_, which lives as long as this.
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                         sizeof handles_, nullptr, nullptr)) {
            return Error::last_os();
        }
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() const {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    }

  private:
    std::unique_ptr<std::max_align_t[]> storage_;
    HANDLE handles_[3] = {};
    bool ready_ = false;
};

DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), INFINITE - 1));
}

}  // namespace

namespace platform {

bool same_variable_name(std::string_view a, std::string_view b) {
    return compare_names(text::utf8_to_wide(a), text::utf8_to_wide(b)) == CSTR_EQUAL;
}

// The run's job and pipes, and a thread for each pipe. Declared in this order so that, on every
// way out, the threads end first, then the interrupt watch, and only then the job and the
// handles they use.
class RunChannels {
  public:
    DWORD read_failures[2] = {0, 0};
    DWORD write_failure = 0;
    bool left_running_listed = false;  // once, before the job is killed
    ProcessTree tree;
    Handle wake;  // an interrupt sets it, so that the wait wakes at once
    std::optional<interrupt::Registration> watch;
    Handle to_stdin;
    Handle from_stdout;
    Handle from_stderr;
    PipeThread feeding;
    PipeThread draining_stdout;
    PipeThread draining_stderr;
};

namespace {

// A wrapper of "cmd /c": cmd.exe's own way to run a batch file, which start_run() takes over
// so that the arguments pass cmd.exe's rules as written or not at all. The wrapper names cmd.exe
// by its bare name, or by the system's path to it.
bool is_cmd_runner(const RunDescription& description) {
    const std::vector<std::string>& arguments = description.arguments;
    if (arguments.size() < 2 || (arguments[0] != "/c" && arguments[0] != "/C"))
        return false;
    std::wstring program = text::utf8_to_wide(description.program);
    if (compare_names(program, L"cmd") == CSTR_EQUAL ||
        compare_names(program, L"cmd.exe") == CSTR_EQUAL) {
        return true;
    }
    std::replace(program.begin(), program.end(), L'/', L'\\');
    const Result<std::wstring> system_cmd = system_cmd_exe();
    return system_cmd && compare_names(program, system_cmd.value()) == CSTR_EQUAL;
}

// What CreateProcessW is given.
struct ProcessStart {
    std::wstring file;
    std::wstring line;
};

// The file to start, found as the system would, and its command line. A batch file, named
// itself or after "cmd /c", is started through the system's cmd.exe.
Result<ProcessStart> process_start(const RunDescription& description,
                                   const StartEnvironment& start) {
    const bool through_cmd = is_cmd_runner(description);
    const std::string& program = through_cmd ? description.arguments[1] : description.program;
    const std::vector<std::string> arguments(description.arguments.begin() + (through_cmd ? 2 : 0),
                                             description.arguments.end());
    Result<std::wstring> file = resolve_program(program, start.path);
    if (!file)
        return file.error();
    if (!through_cmd && !is_batch_file(file.value()))
        return ProcessStart{file.value(), command_line(text::utf8_to_wide(program), arguments)};
    Result<std::wstring> cmd_exe = system_cmd_exe();
    if (!cmd_exe)
        return cmd_exe.error();
    Result<std::wstring> line = batch_command_line(cmd_exe.value(), file.value(), arguments);
    if (!line)
        return line.error();
    return ProcessStart{std::move(cmd_exe.value()), std::move(line.value())};
}

// The pipes of the child's three standard streams.
struct StreamPipes {
    Pipe input;
    Pipe output;
    Pipe errors;
};

Result<StreamPipes> make_stream_pipes() {
    Result<Pipe> input = make_pipe();
    if (!input)
        return input.error();
    Result<Pipe> output = make_pipe();
    if (!output)
        return output.error();
    Result<Pipe> errors = make_pipe();
    if (!errors)
        return errors.error();
    return StreamPipes{std::move(input.value()), std::move(output.value()),
                       std::move(errors.value())};
}

// Creates the process suspended, with the child's ends of `pipes` as its standard streams and no
// other handle inherited.
Result<PROCESS_INFORMATION> create_suspended(const std::wstring& file, std::wstring& line,
                                             std::wstring& block, const StreamPipes& pipes) {
    InheritedHandles inherited;
    if (auto set = inherited.set(pipes.input.read.get(), pipes.output.write.get(),
                                 pipes.errors.write.get());
        !set) {
        return set.error();
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = pipes.input.read.get();
    startup.StartupInfo.hStdOutput = pipes.output.write.get();
    startup.StartupInfo.hStdError = pipes.errors.write.get();
    startup.lpAttributeList = inherited.list();
    // No console window: a console program gets a hidden console of its own, so the suite's
    // console, if it has one, neither shows it nor sends it Ctrl-C (an interrupt reaches the
    // tool through the job instead).
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block.data(),
                          nullptr, &startup.StartupInfo, &started)) {
        return Error::last_os();
    }
    return started;
}

}  // namespace

namespace {

// Starts moving bytes: the stdin text in, both outputs into the run's buffers.
Result<void> begin_transfer(RunState& run) {
    RunChannels& channels = *run.channels;
    if (channels.to_stdin.is_open()) {
        if (auto started = channels.feeding.start(
                writer(channels.to_stdin, run.stdin_text, channels.write_failure));
            !started) {
            return started.error();
        }
    }
    // Both outputs are read alongside each other and the input, so a child that writes much
    // before it reads cannot wedge against us.
    if (auto started = channels.draining_stdout.start(
            reader(channels.from_stdout, run.collected_stdout, channels.read_failures[0]));
        !started) {
        return started.error();
    }
    return channels.draining_stderr.start(
        reader(channels.from_stderr, run.collected_stderr, channels.read_failures[1]));
}

Result<RunSnapshot> snapshot(RunState& run) {
    RunChannels& channels = *run.channels;
    RunSnapshot seen;
    seen.input_open = channels.feeding.running();
    seen.output_open = channels.draining_stdout.running() || channels.draining_stderr.running();
    if (channels.tree.program_ended()) {
        DWORD code = 0;
        if (!::GetExitCodeProcess(channels.tree.process(), &code))
            return Error::last_os();
        seen.program_status = ExitStatus::exited(code);
    }
    return seen;
}

}  // namespace

Result<void> start_run(const RunDescription& description, const StartEnvironment& start,
                       RunState& run) {
    // Never run unconfined what was to run confined.
    if (description.confine_to) {
        if (Result<void> confinable = runs_can_be_confined(); !confinable)
            return confinable;
    }
    std::wstring block = environment_block(start.variables);
    Result<ProcessStart> process = process_start(description, start);
    if (!process)
        return process.error();
    Result<StreamPipes> pipes = make_stream_pipes();
    if (!pipes)
        return pipes.error();

    auto owned = std::make_unique<RunChannels>();
    RunChannels& channels = *owned;
    if (auto created = channels.tree.create_job(); !created)
        return created.error();
    channels.wake = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!channels.wake.is_open())
        return Error::last_os();
    Result<PROCESS_INFORMATION> started =
        create_suspended(process.value().file, process.value().line, block, pipes.value());
    if (!started)
        return started.error();
    Handle main_thread(started.value().hThread);
    if (auto adopted = channels.tree.adopt(Handle(started.value().hProcess)); !adopted)
        return adopted.error();
    channels.watch.emplace(
        run.services.interrupts,
        [interrupted = &run.interrupted, job = channels.tree.job(), wake = channels.wake.get()] {
            ::TerminateJobObject(job, kKilledExitCode);
            interrupted->store(true);
            ::SetEvent(wake);
        });
    if (::ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
        const Error error = Error::last_os();
        if (run.interrupted.load())
            return interrupted_run(run.name, run.services.interrupts.signal_name());
        return error;
    }
    // Only the child holds its ends now; each stream then ends when the child's side does.
    channels.to_stdin = std::move(pipes.value().input.write);
    channels.from_stdout = std::move(pipes.value().output.read);
    channels.from_stderr = std::move(pipes.value().errors.read);
    if (run.stdin_text.empty())
        channels.to_stdin.reset();
    run.channels = std::move(owned);
    if (Result<void> begun = begin_transfer(run); !begun) {
        (void)end_run(run);
        return begun.error();
    }
    return {};
}

Result<RunSnapshot> advance(RunState& run, std::optional<Clock::time_point> deadline) {
    RunChannels& channels = *run.channels;
    std::vector<HANDLE> watched = {channels.wake.get()};
    if (!channels.tree.program_ended())
        watched.push_back(channels.tree.process());
    for (const PipeThread* thread :
         {&channels.feeding, &channels.draining_stdout, &channels.draining_stderr}) {
        if (thread->running())
            watched.push_back(thread->handle());
    }
    // All of it may have ended already; then there is nothing to wait for.
    if (watched.size() == 1)
        return snapshot(run);
    const DWORD timeout = deadline ? milliseconds_until(*deadline) : INFINITE;
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()),
                                                  watched.data(), FALSE, timeout);
    if (result == WAIT_FAILED)
        return Error::last_os();
    if (result != WAIT_TIMEOUT && result - WAIT_OBJECT_0 >= watched.size()) {
        return Error::custom(
            ErrorKind::Other,
            "waiting for the program gave the unexpected answer " + std::to_string(result));
    }
    Result<RunSnapshot> seen = snapshot(run);
    // The job was killed already by the watch; end_run() waits for the kill to land.
    if (seen && result == WAIT_OBJECT_0)
        seen.value().interrupted = true;
    return seen;
}

Result<void> end_run(RunState& run) {
    if (!run.channels)
        return {};
    RunChannels& channels = *run.channels;
    channels.watch.reset();
    if (!channels.left_running_listed) {
        channels.left_running_listed = true;
        run.left_running =
            list_left_running(channels.tree.job(), ::GetProcessId(channels.tree.process()));
    }
    channels.tree.kill();
    channels.feeding.stop();
    channels.draining_stdout.stop();
    channels.draining_stderr.stop();
    for (const DWORD failure :
         {channels.read_failures[0], channels.read_failures[1], channels.write_failure}) {
        if (failure != 0)
            return os_error(failure);
    }
    return {};
}

}  // namespace platform

RunState::RunState(const RunDescription& description, const RunServices& services)
    : services(services),
      descriptors(services.descriptors),
      name(program_display_name(description.program)),
      limit(description.time_limit),
      stdin_text(description.stdin_text.value_or(std::string())),
      collected_stdout(description.output_limit, description.markers),
      collected_stderr(description.output_limit, description.markers) {}

RunState::~RunState() = default;

}  // namespace intake::process
