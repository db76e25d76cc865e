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
#include "posix/fd.hpp"
#include "process/command_platform.hpp"
#include "process/environment.hpp"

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
    int result;
    do {
        result = ::stat(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return errno == EACCES ? EACCES : ENOENT;
    if (!S_ISREG(info.st_mode))
        return EACCES;
    do {
        result = ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS);
    } while (result != 0 && errno == EINTR);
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
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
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

// The started child. Unless its exit has been collected, it is killed with everything in its
// process group and reaped when this goes away, so no path leaves a zombie or a runaway.
//
// Until it is reaped its process id, and with it the group id, cannot be taken by another
// process, so a kill of the group reaches only what the child started. That is why an interrupt
// watch, which kills the group from another thread, always ends before the reaping.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill_and_reap(); }

    // From now until the reaping, an interrupt kills the group and then calls `then`.
    void kill_on_interrupt(std::function<void()> then) {
        const pid_t group = pid_;
        watch_.emplace([group, then = std::move(then)] {
            ::kill(-group, SIGKILL);
            then();
        });
    }

    void kill_and_reap() {
        if (reaped_)
            return;
        ::kill(-pid_, SIGKILL);
        (void)reap();
    }

    // How the child ended when it has, without collecting that: the group stays reserved.
    Result<std::optional<ExitStatus>> ended() const {
        Result<siginfo_t> info = peek(WNOHANG);
        if (!info)
            return info.error();
        if (info.value().si_pid == 0)
            return std::optional<ExitStatus>();
        return std::optional(status_of(info.value()));
    }

    // Waits for the exit, until the deadline at most, and collects it; nullopt when the deadline
    // passed first.
    Result<std::optional<ExitStatus>> wait(std::optional<Clock::time_point> deadline) {
        if (!deadline) {
            // Waits without collecting, so the interrupt watch stays safe meanwhile.
            Result<siginfo_t> info = peek(0);
            if (!info)
                return info.error();
            return collect(status_of(info.value()));
        }
        // Both outputs are at their end here, so the exit is normally at most moments away;
        // a short, growing pause between checks keeps the deadline without a timer.
        auto pause = std::chrono::microseconds(50);
        while (true) {
            Result<std::optional<ExitStatus>> status = ended();
            if (!status)
                return status.error();
            if (status.value())
                return collect(*status.value());
            const auto now = Clock::now();
            if (now >= *deadline)
                return std::optional<ExitStatus>();
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now));
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        }
    }

  private:
    // The child's state, left uncollected (WNOWAIT); with WNOHANG, si_pid is 0 while it runs.
    Result<siginfo_t> peek(int flags) const {
        siginfo_t info{};
        int result;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags);
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            return Error::last_os();
        return info;
    }

    static ExitStatus status_of(const siginfo_t& info) {
        if (info.si_code == CLD_EXITED)
            return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
        return ExitStatus::signaled(info.si_status);
    }

    // Collects the child, which has ended with `status`.
    Result<std::optional<ExitStatus>> collect(ExitStatus status) {
        if (Result<void> reaped = reap(); !reaped)
            return reaped.error();
        return std::optional(status);
    }

    Result<void> reap() {
        watch_.reset();
        pid_t result;
        do {
            result = ::waitpid(pid_, nullptr, 0);
        } while (result < 0 && errno == EINTR);
        reaped_ = true;
        if (result < 0)
            return Error::last_os();
        return {};
    }

    pid_t pid_;
    bool reaped_ = false;
    std::optional<interrupt::Registration> watch_;
};

// Owns what posix_spawn needs.
class SpawnSetup {
  public:
    SpawnSetup() {
        actions_ready_ = posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = posix_spawnattr_init(&attributes_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready_)
            posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_)
            posix_spawnattr_destroy(&attributes_);
    }

    // The pipe ends become the child's standard streams; every other descriptor of ours is
    // close-on-exec. Signals start at their defaults and unblocked, whatever the calling thread
    // had, and the child leads a process group of its own so that a kill reaches all it started.
    int prepare(const Fd& child_stdin, const Fd& child_stdout, const Fd& child_stderr) {
        if (!actions_ready_ || !attributes_ready_)
            return ENOMEM;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, child_stdin.get(), 0))
            return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, child_stdout.get(), 1))
            return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, child_stderr.get(), 2))
            return e;
        sigset_t all;
        sigfillset(&all);
        if (int e = posix_spawnattr_setsigdefault(&attributes_, &all))
            return e;
        sigset_t none;
        sigemptyset(&none);
        if (int e = posix_spawnattr_setsigmask(&attributes_, &none))
            return e;
        if (int e = posix_spawnattr_setpgroup(&attributes_, 0))
            return e;
        return posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

// Reads what is there now; false once the stream is at its end.
Result<bool> read_some(const Fd& fd, BoundedOutput& into, char* buffer) {
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer, kReadChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        return Error::last_os();
    }
    into.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    return got > 0;
}

}  // namespace

Result<RunOutcome> Command::run() const {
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

    // An interrupt writes here, so that the loop below wakes at once.
    Result<Pipe> wake = make_pipe();
    if (!wake)
        return wake.error();
    if (auto set = set_nonblocking(wake.value().write); !set)
        return set.error();

    SpawnSetup setup;
    if (const int e =
            setup.prepare(input.value().read, output.value().write, errors.value().write)) {
        return Error::os(e);
    }
    const std::string name = program_display_name(program_);
    // Checked again by the watch below, which acts at once when an interrupt came in between.
    if (interrupt::requested())
        return interrupted_before_start(name, interrupt::signal_name());
    pid_t pid = 0;
    if (const int e = ::posix_spawn(&pid, file.value().c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), envp.data())) {
        return Error::os(e);
    }
    // The deadline counts from the start, so a child that never reads its input or never exits
    // is cut off all the same.
    const std::chrono::milliseconds limit = time_limit_;
    const std::optional<Clock::time_point> deadline =
        limit.count() > 0 ? std::optional(Clock::now() + limit) : std::nullopt;
    std::atomic<bool> interrupted{false};  // outlives the watch, which sets it
    Child child(pid);
    child.kill_on_interrupt([&interrupted, wake_fd = wake.value().write.get()] {
        interrupted.store(true);
        const char byte = 0;
        // Full already means woken already.
        while (::write(wake_fd, &byte, 1) < 0 && errno == EINTR) {
        }
    });

    // Only the child holds its ends now; each stream then ends when the child's side does.
    input.value().read.reset();
    output.value().write.reset();
    errors.value().write.reset();
    Fd to_stdin = std::move(input.value().write);
    Fd from_stdout = std::move(output.value().read);
    Fd from_stderr = std::move(errors.value().read);
    for (const Fd* fd : {&to_stdin, &from_stdout, &from_stderr}) {
        if (auto set = set_nonblocking(*fd); !set)
            return set.error();
    }

    const std::string_view text = stdin_text_ ? std::string_view(*stdin_text_) : "";
    std::size_t written = 0;
    std::optional<SigpipeBlocked> sigpipe_blocked;
    if (text.empty()) {
        to_stdin.reset();
    } else {
        sigpipe_blocked.emplace();
    }

    RunOutcome outcome{ExitStatus::exited(0), {}, {}};
    BoundedOutput collected_stdout(output_limit_, markers_);
    BoundedOutput collected_stderr(output_limit_, markers_);
    const auto buffer = std::make_unique<char[]>(kReadChunk);
    // One loop feeds the input and drains both outputs as each becomes ready, so a child that
    // writes much before it reads cannot wedge against us.
    while (to_stdin.is_open() || from_stdout.is_open() || from_stderr.is_open()) {
        int timeout = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                // Looked at before the kill, which would otherwise be all the status shows.
                Result<std::optional<ExitStatus>> ended = child.ended();
                child.kill_and_reap();
                if (ended && ended.value()) {
                    const bool output_held = from_stdout.is_open() || from_stderr.is_open();
                    return held_open_past_limit(name, *ended.value(),
                                                output_held ? "output" : "input", limit);
                }
                return time_limit_exceeded(limit);
            }
            const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX));
        }
        pollfd watched[4];
        nfds_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (fd.is_open())
                watched[count++] = pollfd{fd.get(), events, 0};
        };
        watch(wake.value().read, POLLIN);
        watch(to_stdin, POLLOUT);
        watch(from_stdout, POLLIN);
        watch(from_stderr, POLLIN);
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Error::last_os();
        }
        if (watched[0].revents != 0) {
            // Killed already by the watch; a process that left the group may still hold a
            // stream, so the run ends here rather than when the streams do.
            child.kill_and_reap();
            return interrupted_run(name, interrupt::signal_name());
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            const int fd = watched[i].fd;
            if (fd == to_stdin.get()) {
                const std::size_t left = text.size() - written;
                const ssize_t put = ::write(fd, text.data() + written, left);
                if (put >= 0) {
                    written += static_cast<std::size_t>(put);
                    if (written == text.size())
                        to_stdin.reset();
                } else if (errno == EPIPE) {
                    // The child stopped reading, which is its own affair.
                    sigpipe_blocked->consume_ours();
                    to_stdin.reset();
                } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return Error::last_os();
                }
            } else {
                Fd& source = fd == from_stdout.get() ? from_stdout : from_stderr;
                BoundedOutput& sink =
                    fd == from_stdout.get() ? collected_stdout : collected_stderr;
                Result<bool> more = read_some(source, sink, buffer.get());
                if (!more)
                    return more.error();
                if (!more.value())
                    source.reset();
            }
        }
    }

    Result<std::optional<ExitStatus>> status = child.wait(deadline);
    // The watch is gone once the child is reaped, so this is the final word.
    if (interrupted.load()) {
        child.kill_and_reap();
        return interrupted_run(name, interrupt::signal_name());
    }
    if (!status)
        return status.error();
    if (!status.value()) {
        child.kill_and_reap();
        return time_limit_exceeded(limit);
    }
    outcome.status = *status.value();
    outcome.stdout_bytes = collected_stdout.take(outcome.stdout_summary);
    outcome.stderr_bytes = collected_stderr.take(outcome.stderr_summary);
    return outcome;
}

}  // namespace intake::process
