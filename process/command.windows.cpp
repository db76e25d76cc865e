#include "process/command.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interrupt/interrupt.hpp"
#include "process/command_platform.hpp"
#include "process/environment.hpp"
#include "text/debug_quote.hpp"
#include "text/utf16.hpp"
#include "winapi/handle.hpp"

namespace intake::process {
namespace platform {

// A Windows process always ends with an exit code; there are no signals to name.
std::string_view signal_name(int) {
    return {};
}

}  // namespace platform

namespace {

using Clock = std::chrono::steady_clock;
using winapi::Handle;

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kWriteChunk = 1024 * 1024;
// What the processes of a killed run exit with; nobody sees it, the run gives an error instead.
constexpr UINT kKilledExitCode = 1;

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
// ".com", as Windows' own search does. Batch files are never among them: cmd.exe would split
// and expand their arguments by rules of its own.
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

// Where Windows looks last for a program; used when the child has no PATH at all.
std::vector<std::wstring> default_search_path() {
    std::vector<std::wstring> directories;
    wchar_t buffer[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        directories.emplace_back(buffer, length);
    length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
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

// The started program and everything it starts, held in a job of their own. Unless let go after
// a normal end, they are all killed when this goes away, and the job's kill-on-close limit does
// the same should this process itself die first.
class ProcessTree {
  public:
    ProcessTree() = default;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    ~ProcessTree() { kill(); }

    Result<void> create_job() {
        job_ = Handle(::CreateJobObjectW(nullptr, nullptr));
        if (!job_.is_open())
            return Error::last_os();
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // A crash ends the crashing process at once with its exception code, rather than after
        // an error report or a dialog that nobody will answer.
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits)) {
            return Error::last_os();
        }
        return {};
    }

    // The program, started suspended so that nothing it starts escapes the job.
    Result<void> adopt(Handle process) {
        process_ = std::move(process);
        if (!::AssignProcessToJobObject(job_.get(), process_.get()))
            return Error::last_os();
        return {};
    }

    HANDLE job() const { return job_.get(); }
    HANDLE process() const { return process_.get(); }

    bool program_ended() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

    void kill() {
        if (killed_ || !process_.is_open())
            return;
        killed_ = true;
        ::TerminateJobObject(job_.get(), kKilledExitCode);
        // Reaches the program also when it never made it into the job.
        ::TerminateProcess(process_.get(), kKilledExitCode);
        ::WaitForSingleObject(process_.get(), INFINITE);
        // Wine's job passes over a process that is still starting, which then runs on. The job
        // counts it all the same, so the job is ended again until the count is zero (for 5 s at
        // most, should a process refuse to go).
        for (int waited_ms = 0; waited_ms < 5000 && active_processes() > 0; waited_ms += 5) {
            ::Sleep(5);
            ::TerminateJobObject(job_.get(), kKilledExitCode);
        }
    }

  private:
    DWORD active_processes() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                         &accounting, sizeof accounting, nullptr)) {
            return 0;
        }
        return accounting.ActiveProcesses;
    }

    Handle job_;
    Handle process_;
    bool killed_ = false;
};

// A thread that moves bytes through one pipe end. Its work checks `stopping` before each call
// that may block; stop() sets it and cancels the blocked call until the thread has ended, so no
// path leaves one behind, whoever else holds the pipe's other end.
class PipeThread {
  public:
    using Work = std::function<void(const std::atomic<bool>& stopping)>;

    PipeThread() = default;
    PipeThread(const PipeThread&) = delete;
    PipeThread& operator=(const PipeThread&) = delete;
    ~PipeThread() { stop(); }

    Result<void> start(Work work) {
        shared_ = std::make_unique<Shared>();
        shared_->work = std::move(work);
        thread_ =
            Handle(::CreateThread(nullptr, 0, &PipeThread::thread_main, shared_.get(), 0, nullptr));
        if (!thread_.is_open())
            return Error::last_os();
        return {};
    }

    // Signalled once the thread has ended.
    HANDLE handle() const { return thread_.get(); }
    bool running() const {
        return thread_.is_open() && ::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT;
    }

    void stop() {
        if (!thread_.is_open())
            return;
        shared_->stopping.store(true);
        // The thread may be between two calls when a cancel comes, so it is repeated.
        while (::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT) {
            ::CancelSynchronousIo(thread_.get());
            ::WaitForSingleObject(thread_.get(), 10);
        }
        thread_.reset();
    }

  private:
    struct Shared {
        Work work;
        std::atomic<bool> stopping{false};
    };

    static DWORD WINAPI thread_main(void* parameter) {
        Shared& shared = *static_cast<Shared*>(parameter);
        shared.work(shared.stopping);
        return 0;
    }

    std::unique_ptr<Shared> shared_;
    Handle thread_;
};

// Reads the pipe to its end into `sink`. `failure` keeps the error that cut it short, if any.
PipeThread::Work reader(const Handle& pipe, BoundedOutput& sink, DWORD& failure) {
    return [&pipe, &sink, &failure](const std::atomic<bool>& stopping) {
        const auto buffer = std::make_unique<char[]>(kReadChunk);
        while (!stopping.load()) {
            DWORD got = 0;
            if (!::ReadFile(pipe.get(), buffer.get(), kReadChunk, &got, nullptr)) {
                const DWORD code = ::GetLastError();
                // A broken pipe is the end: every holder of the write end has closed it.
                if (code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED)
                    failure = code;
                return;
            }
            // Zero bytes with success is a zero-byte write, not the end.
            sink.append(std::string_view(buffer.get(), got));
        }
    };
}

// Writes `text` whole, then closes the pipe so that the child sees the end of its input.
PipeThread::Work writer(Handle& pipe, std::string_view text, DWORD& failure) {
    return [&pipe, text, &failure](const std::atomic<bool>& stopping) {
        std::size_t written = 0;
        while (written < text.size() && !stopping.load()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - written, kWriteChunk));
            DWORD put = 0;
            if (!::WriteFile(pipe.get(), text.data() + written, chunk, &put, nullptr)) {
                const DWORD code = ::GetLastError();
                // The child stopped reading, which is its own affair.
                if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA &&
                    code != ERROR_OPERATION_ABORTED) {
                    failure = code;
                }
                break;
            }
            written += put;
        }
        pipe.reset();
    };
}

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

}  // namespace platform

// Declared in this order so that, on every way out, the threads end first, then the interrupt
// watch, and only then the job and the handles they use.
struct Running::State {
    std::string name;  // as program_display_name() gives it
    std::chrono::milliseconds limit{0};
    Clock::time_point deadline = Clock::time_point::max();
    std::string stdin_text;
    BoundedOutput collected_stdout;
    BoundedOutput collected_stderr;
    DWORD read_failures[2] = {0, 0};
    DWORD write_failure = 0;
    std::atomic<bool> interrupted{false};
    ProcessTree tree;
    Handle wake;  // an interrupt sets it, so that the wait wakes at once
    std::optional<interrupt::Registration> watch;
    Handle to_stdin;
    Handle from_stdout;
    Handle from_stderr;
    PipeThread feeding;
    PipeThread draining_stdout;
    PipeThread draining_stderr;
    bool waited = false;

    State(std::size_t output_limit, const std::vector<std::string>& markers)
        : collected_stdout(output_limit, markers), collected_stderr(output_limit, markers) {}

    // Kills what is left of the run, and waits for the threads to let go of its pipes.
    void end() {
        tree.kill();
        feeding.stop();
        draining_stdout.stop();
        draining_stderr.stop();
    }
};

Running::Running(std::unique_ptr<State> state) : state_(std::move(state)) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;
Running::~Running() = default;

long Running::id() const {
    return state_ && state_->tree.process() != nullptr
               ? static_cast<long>(::GetProcessId(state_->tree.process()))
               : 0;
}

WrittenOutput Running::take_written() {
    WrittenOutput written;
    if (state_) {
        state_->end();
        written.stdout_bytes = state_->collected_stdout.take(written.stdout_summary);
        written.stderr_bytes = state_->collected_stderr.take(written.stderr_summary);
    }
    return written;
}

Result<Running> Command::start() const {
    Result<platform::StartEnvironment> start = platform::prepare_start(*this);
    if (!start)
        return start.error();
    std::wstring block = environment_block(start.value().variables);

    Result<std::wstring> file = resolve_program(program_, start.value().path);
    if (!file)
        return file.error();
    if (is_batch_file(file.value())) {
        return Error::custom(ErrorKind::InvalidInput,
                             "the program " + text::debug_quoted(program_) +
                                 " is a batch file, which is not started: cmd.exe would split "
                                 "and expand its arguments by rules of its own");
    }
    std::wstring line = command_line(text::utf8_to_wide(program_), arguments_);

    Result<Pipe> input = make_pipe();
    if (!input)
        return input.error();
    Result<Pipe> output = make_pipe();
    if (!output)
        return output.error();
    Result<Pipe> errors = make_pipe();
    if (!errors)
        return errors.error();
    InheritedHandles inherited;
    if (auto set = inherited.set(input.value().read.get(), output.value().write.get(),
                                 errors.value().write.get());
        !set) {
        return set.error();
    }

    auto state = std::make_unique<Running::State>(output_limit_, markers_);
    Running::State& run = *state;
    if (auto created = run.tree.create_job(); !created)
        return created.error();
    run.wake = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!run.wake.is_open())
        return Error::last_os();
    run.to_stdin = std::move(input.value().write);
    run.from_stdout = std::move(output.value().read);
    run.from_stderr = std::move(errors.value().read);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.value().read.get();
    startup.StartupInfo.hStdOutput = output.value().write.get();
    startup.StartupInfo.hStdError = errors.value().write.get();
    startup.lpAttributeList = inherited.list();
    // No console window: a console program gets a hidden console of its own, so the suite's
    // console, if it has one, neither shows it nor sends it Ctrl-C (an interrupt reaches the
    // tool through the job instead).
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;

    run.name = program_display_name(program_);
    // Checked again by the watch below, which acts at once when an interrupt came in between.
    if (interrupt::requested())
        return interrupted_before_start(run.name, interrupt::signal_name());
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(file.value().c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          block.data(), nullptr, &startup.StartupInfo, &started)) {
        return Error::last_os();
    }
    Handle main_thread(started.hThread);
    if (auto adopted = run.tree.adopt(Handle(started.hProcess)); !adopted)
        return adopted.error();
    run.watch.emplace(
        [interrupted = &run.interrupted, job = run.tree.job(), wake = run.wake.get()] {
            ::TerminateJobObject(job, kKilledExitCode);
            interrupted->store(true);
            ::SetEvent(wake);
        });
    if (::ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
        const Error error = Error::last_os();
        if (run.interrupted.load())
            return interrupted_run(run.name, interrupt::signal_name());
        return error;
    }
    main_thread.reset();
    // The deadline counts from the start, so a child that never reads its input or never exits
    // is cut off all the same.
    run.limit = time_limit_;
    if (time_limit_.count() > 0)
        run.deadline = Clock::now() + time_limit_;

    // Only the child holds its ends now; each stream then ends when the child's side does.
    input.value().read.reset();
    output.value().write.reset();
    errors.value().write.reset();
    if (stdin_text_ && !stdin_text_->empty()) {
        run.stdin_text = *stdin_text_;
    } else {
        run.to_stdin.reset();
    }
    return Running(std::move(state));
}

Result<RunOutcome> Running::wait() {
    if (!state_ || state_->waited)
        return Error::custom(ErrorKind::Other, "the run was waited for already");
    State& run = *state_;
    run.waited = true;
    const bool limited = run.deadline != Clock::time_point::max();

    std::vector<HANDLE> pending = {run.tree.process()};
    if (run.to_stdin.is_open()) {
        if (auto started_thread =
                run.feeding.start(writer(run.to_stdin, run.stdin_text, run.write_failure));
            !started_thread) {
            run.end();
            return started_thread.error();
        }
        pending.push_back(run.feeding.handle());
    }
    // Both outputs are read alongside each other and the input, so a child that writes much
    // before it reads cannot wedge against us.
    if (auto started_thread = run.draining_stdout.start(
            reader(run.from_stdout, run.collected_stdout, run.read_failures[0]));
        !started_thread) {
        run.end();
        return started_thread.error();
    }
    pending.push_back(run.draining_stdout.handle());
    if (auto started_thread = run.draining_stderr.start(
            reader(run.from_stderr, run.collected_stderr, run.read_failures[1]));
        !started_thread) {
        run.end();
        return started_thread.error();
    }
    pending.push_back(run.draining_stderr.handle());

    // Until the program has exited and every stream is at its end.
    while (!pending.empty()) {
        const DWORD timeout = limited ? milliseconds_until(run.deadline) : INFINITE;
        if (timeout == 0) {
            // Looked at before the kill, which would otherwise be all that shows.
            const bool program_ended = run.tree.program_ended();
            const bool output_held = run.draining_stdout.running() || run.draining_stderr.running();
            DWORD code = 0;
            const bool known = program_ended && ::GetExitCodeProcess(run.tree.process(), &code);
            run.end();
            if (known) {
                return held_open_past_limit(run.name, ExitStatus::exited(code),
                                            output_held ? "output" : "input", run.limit);
            }
            return time_limit_exceeded(run.limit);
        }
        std::vector<HANDLE> watched = {run.wake.get()};
        watched.insert(watched.end(), pending.begin(), pending.end());
        const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()),
                                                      watched.data(), FALSE, timeout);
        if (result == WAIT_TIMEOUT)
            continue;
        if (result == WAIT_FAILED) {
            const Error error = Error::last_os();
            run.end();
            return error;
        }
        const DWORD index = result - WAIT_OBJECT_0;
        if (index >= watched.size()) {
            run.end();
            const std::string answer =
                "waiting for the program gave the unexpected answer " + std::to_string(result);
            return Error::custom(ErrorKind::Other, answer);
        }
        if (index == 0) {
            // Killed already by the watch; waits for the kill to land before the threads go.
            run.end();
            return interrupted_run(run.name, interrupt::signal_name());
        }
        pending.erase(pending.begin() + (index - 1));
    }

    // Once the watch is gone, this is the final word.
    run.watch.reset();
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(run.tree.process(), &code);
    const Error unknown = Error::last_os();
    // What the program started and that let go of its streams goes with the run.
    run.end();
    if (run.interrupted.load())
        return interrupted_run(run.name, interrupt::signal_name());
    for (const DWORD failure : {run.read_failures[0], run.read_failures[1], run.write_failure}) {
        if (failure != 0)
            return os_error(failure);
    }
    if (!known)
        return unknown;
    RunOutcome outcome{ExitStatus::exited(code), {}, {}};
    outcome.stdout_bytes = run.collected_stdout.take(outcome.stdout_summary);
    outcome.stderr_bytes = run.collected_stderr.take(outcome.stderr_summary);
    return outcome;
}

}  // namespace intake::process
