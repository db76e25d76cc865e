#include "process/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "interrupt/interrupt.hpp"
#include "posix/eintr.hpp"
#include "posix/fd.hpp"
#include "process/command_platform.hpp"
#include "process/supervised_tool.posix.hpp"

namespace intake::process {
namespace platform {

std::string_view signal_name(int signal) {
    struct Name {
        int number;
        std::string_view name;
    };
    static constexpr Name kNames[] = {
        {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
        {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
        {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
        {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
        {SIGCHLD, "SIGCHLD"},     {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"},
        {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},
        {SIGURG, "SIGURG"},       {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
        {SIGSYS, "SIGSYS"},
    };
    for (const Name& entry : kNames) {
        if (entry.number == signal)
            return entry.name;
    }
    return {};
}

bool same_variable_name(std::string_view a, std::string_view b) {
    return a == b;
}

}  // namespace platform

namespace {

using Clock = std::chrono::steady_clock;
using posix::Fd;
using posix::retry_on_eintr;

constexpr std::size_t kReadChunk = 64 * 1024;

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends are close-on-exec from birth, so a child started by another thread never holds
// them. They also lie above 0..2, so moving the child's ends onto its standard streams can
// never overwrite one of the others.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::last_os();
    Pipe pipe{Fd(fds[0]), Fd(fds[1])};
    for (Fd* end : {&pipe.read, &pipe.write}) {
        if (end->get() > 2)
            continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return Error::last_os();
        *end = Fd(moved);
    }
    return pipe;
}

Result<void> set_nonblocking(const Fd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return Error::last_os();
    }
    return {};
}

// 0 when the file can be started; otherwise ENOENT when nothing is there, or EACCES when
// something is there that cannot be run (a directory, a file without execute permission).
int check_candidate(const std::string& path) {
    struct stat info;
    if (retry_on_eintr([&] { return ::stat(path.c_str(), &info); }) != 0)
        return errno == EACCES ? EACCES : ENOENT;
    if (!S_ISREG(info.st_mode))
        return EACCES;
    const int result =
        retry_on_eintr([&] { return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS); });
    return result == 0 ? 0 : EACCES;
}

// The file to start. A name without a slash is looked up in the child's PATH the way execvp
// does: directories in order, an empty entry meaning the current one, and a candidate that
// exists but cannot be run only remembered as "permission denied" while the search goes on.
Result<std::string> resolve_program(const std::string& program,
                                    const std::optional<std::string>& path_variable) {
    if (program.empty() || program.find('/') != std::string::npos)
        return program;
    const std::string_view search =
        path_variable ? std::string_view(*path_variable) : std::string_view("/bin:/usr/bin");
    int failure = ENOENT;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(search.find(':', start), search.size());
        const std::string_view directory = search.substr(start, end - start);
        std::string candidate = directory.empty() ? "./" : std::string(directory) + "/";
        candidate += program;
        const int problem = check_candidate(candidate);
        if (problem == 0)
            return candidate;
        if (problem == EACCES)
            failure = EACCES;
        if (end == search.size())
            break;
        start = end + 1;
    }
    return Error::os(failure);
}

// Blocks SIGPIPE in the calling thread for its lifetime, so that writing to a pipe whose
// reader is gone fails with EPIPE instead of ending the suite. The process-wide disposition
// stays as it is: other threads and libraries may rely on it.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigset_t pipe_only = only_sigpipe();
        pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
    ~SigpipeBlocked() {
        if (sigismember(&previous_, SIGPIPE) == 1)
            return;
        sigset_t pipe_only = only_sigpipe();
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    }

    // Takes away the SIGPIPE an EPIPE just raised for this thread, unless one was pending
    // already before (that one is not ours to drop, and ours merged into it).
    void consume_ours() const {
        if (was_pending_)
            return;
        const sigset_t pipe_only = only_sigpipe();
        const timespec no_wait{0, 0};
        (void)retry_on_eintr([&] { return sigtimedwait(&pipe_only, nullptr, &no_wait); });
    }

  private:
    static sigset_t only_sigpipe() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }

    sigset_t previous_;
    bool was_pending_ = false;
};

// Reads what is there now; false once the stream is at its end.
Result<bool> read_some(const Fd& fd, BoundedOutput& into, char* buffer) {
    const ssize_t got = retry_on_eintr([&] { return ::read(fd.get(), buffer, kReadChunk); });
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        return Error::last_os();
    }
    into.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    return got > 0;
}

}  // namespace

struct Running::State {
    std::string name;  // as program_display_name() gives it
    std::chrono::milliseconds limit{0};
    std::optional<Clock::time_point> deadline;
    std::string stdin_text;
    std::size_t written = 0;
    Fd to_stdin;
    Fd from_stdout;
    Fd from_stderr;
    BoundedOutput collected_stdout;
    BoundedOutput collected_stderr;
    Pipe wake;  // an interrupt writes here, so that the pump wakes at once
    std::atomic<bool> interrupted{false};
    std::optional<SupervisedTool> tool;
    // Declared after what it uses, so it goes first.
    std::optional<interrupt::Registration> watch;
    bool waited = false;

    State(std::size_t output_limit, const std::vector<std::string>& markers)
        : collected_stdout(output_limit, markers), collected_stderr(output_limit, markers) {}

    // Kills whatever is left of the run and waits until it is gone.
    Result<void> end() {
        watch.reset();
        return tool->finish();
    }
    // Ends the run that way; the error the run gives then.
    Error end_with(Error error) {
        if (Result<void> ended = end(); !ended)
            return ended.error();
        return error;
    }
};

Running::Running(std::unique_ptr<State> state) : state_(std::move(state)) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;
Running::~Running() = default;

long Running::id() const {
    return state_ ? static_cast<long>(state_->tool->tool_pid()) : 0;
}

WrittenOutput Running::take_written() {
    WrittenOutput written;
    if (state_) {
        written.stdout_bytes = state_->collected_stdout.take(written.stdout_summary);
        written.stderr_bytes = state_->collected_stderr.take(written.stderr_summary);
    }
    return written;
}

Result<Running> Command::start() const {
    Result<platform::StartEnvironment> start = platform::prepare_start(*this);
    if (!start)
        return start.error();
    std::vector<std::string> environment_entries;
    environment_entries.reserve(start.value().variables.size());
    for (const auto& [name, value] : start.value().variables)
        environment_entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(environment_entries.size() + 1);
    for (auto& entry : environment_entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // posix_spawn takes non-const pointers but does not write through them.
    std::vector<char*> argv;
    argv.reserve(arguments_.size() + 2);
    argv.push_back(const_cast<char*>(program_.c_str()));
    for (const auto& argument : arguments_)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Result<std::string> file = resolve_program(program_, start.value().path);
    if (!file)
        return file.error();

    Result<Pipe> input = make_pipe();
    if (!input)
        return input.error();
    Result<Pipe> output = make_pipe();
    if (!output)
        return output.error();
    Result<Pipe> errors = make_pipe();
    if (!errors)
        return errors.error();

    auto state = std::make_unique<Running::State>(output_limit_, markers_);
    state->name = program_display_name(program_);
    Result<Pipe> wake = make_pipe();
    if (!wake)
        return wake.error();
    if (auto set = set_nonblocking(wake.value().write); !set)
        return set.error();
    state->wake = std::move(wake.value());

    // Checked again by the watch below, which acts at once when an interrupt came in between.
    if (interrupt::requested())
        return interrupted_before_start(state->name, interrupt::signal_name());
    Result<SupervisedTool> tool =
        SupervisedTool::start(file.value(), argv.data(), envp.data(), input.value().read,
                              output.value().write, errors.value().write);
    if (!tool)
        return tool.error();
    state->tool.emplace(std::move(tool.value()));
    // The deadline counts from the start, so a child that never reads its input or never exits
    // is cut off all the same.
    state->limit = time_limit_;
    if (time_limit_.count() > 0)
        state->deadline = Clock::now() + time_limit_;
    state->watch.emplace([interrupted = &state->interrupted, wake_fd = state->wake.write.get()] {
        interrupted->store(true);
        const char byte = 0;
        // Full already means woken already.
        (void)retry_on_eintr([&] { return ::write(wake_fd, &byte, 1); });
    });

    // Only the child holds its ends now; each stream then ends when the child's side does.
    input.value().read.reset();
    output.value().write.reset();
    errors.value().write.reset();
    state->to_stdin = std::move(input.value().write);
    state->from_stdout = std::move(output.value().read);
    state->from_stderr = std::move(errors.value().read);
    for (const Fd* fd : {&state->to_stdin, &state->from_stdout, &state->from_stderr}) {
        if (auto set = set_nonblocking(*fd); !set)
            return set.error();
    }
    if (stdin_text_ && !stdin_text_->empty()) {
        state->stdin_text = *stdin_text_;
    } else {
        state->to_stdin.reset();
    }
    return Running(std::move(state));
}

Result<RunOutcome> Running::wait() {
    if (!state_ || state_->waited)
        return Error::custom(ErrorKind::Other, "the run was waited for already");
    State& run = *state_;
    run.waited = true;
    SupervisedTool& tool = *run.tool;
    std::optional<SigpipeBlocked> sigpipe_blocked;
    if (run.to_stdin.is_open())
        sigpipe_blocked.emplace();
    const auto buffer = std::make_unique<char[]>(kReadChunk);

    // One loop feeds the input, drains both outputs as each becomes ready (so a child that
    // writes much before it reads cannot wedge against us) and hears of the child's end. The run
    // is over when the child has ended and its streams are at their end.
    while (run.to_stdin.is_open() || run.from_stdout.is_open() || run.from_stderr.is_open() ||
           !tool.tool_status()) {
        int timeout = -1;
        if (run.deadline) {
            const auto left = *run.deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                // Looked at before the kill, which would otherwise be all the status shows.
                const std::optional<ExitStatus> ended = tool.tool_status();
                if (ended) {
                    const bool output_held = run.from_stdout.is_open() || run.from_stderr.is_open();
                    return run.end_with(held_open_past_limit(
                        run.name, *ended, output_held ? "output" : "input", run.limit));
                }
                return run.end_with(time_limit_exceeded(run.limit));
            }
            const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX));
        }
        pollfd watched[5];
        nfds_t count = 0;
        const auto watch = [&](int fd, short events) {
            if (fd >= 0)
                watched[count++] = pollfd{fd, events, 0};
        };
        watch(run.wake.read.get(), POLLIN);
        watch(tool.tool_status() ? -1 : tool.reports_fd(), POLLIN);
        watch(run.to_stdin.get(), POLLOUT);
        watch(run.from_stdout.get(), POLLIN);
        watch(run.from_stderr.get(), POLLIN);
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return run.end_with(Error::last_os());
        }
        if (watched[0].revents != 0) {
            // A process that left the group may still hold a stream, so the run ends here
            // rather than when the streams do.
            return run.end_with(interrupted_run(run.name, interrupt::signal_name()));
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            const int fd = watched[i].fd;
            if (fd == tool.reports_fd()) {
                if (Result<void> read = tool.read_reports(); !read)
                    return run.end_with(read.error());
                if (!tool.tool_status())
                    return run.end_with(Error::custom(
                        ErrorKind::Other, "the run's supervisor ended before " + run.name));
            } else if (fd == run.to_stdin.get()) {
                const std::string_view text = run.stdin_text;
                const ssize_t put =
                    ::write(fd, text.data() + run.written, text.size() - run.written);
                if (put >= 0) {
                    run.written += static_cast<std::size_t>(put);
                    if (run.written == text.size())
                        run.to_stdin.reset();
                } else if (errno == EPIPE) {
                    // The child stopped reading, which is its own affair.
                    sigpipe_blocked->consume_ours();
                    run.to_stdin.reset();
                } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return run.end_with(Error::last_os());
                }
            } else {
                const bool is_stdout = fd == run.from_stdout.get();
                Fd& source = is_stdout ? run.from_stdout : run.from_stderr;
                Result<bool> more = read_some(
                    source, is_stdout ? run.collected_stdout : run.collected_stderr, buffer.get());
                if (!more)
                    return run.end_with(more.error());
                if (!more.value())
                    source.reset();
            }
        }
    }

    const ExitStatus status = *tool.tool_status();
    // Once the watch is gone this is the final word; what the child left behind goes with it.
    const Result<void> ended = run.end();
    if (run.interrupted.load())
        return interrupted_run(run.name, interrupt::signal_name());
    if (!ended)
        return ended.error();
    RunOutcome outcome{status, {}, {}};
    outcome.stdout_bytes = run.collected_stdout.take(outcome.stdout_summary);
    outcome.stderr_bytes = run.collected_stderr.take(outcome.stderr_summary);
    return outcome;
}

}  // namespace intake::process
