#include "process/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/posix/eintr.hpp"
#include "base/posix/fd.hpp"
#include "process/command_platform.hpp"
#include "process/descriptor_limit.linux.hpp"
#include "process/run_machinery.linux.hpp"
#include "process/running.hpp"
#include "process/supervised_tool.linux.hpp"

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

// In a named namespace, not this file's anonymous one: RunChannels, which the other files name,
// holds one.
struct Pipe {
    posix::Fd read;
    posix::Fd write;
};

}  // namespace platform

namespace {

using platform::Pipe;
using posix::Fd;
using posix::retry_on_eintr;

constexpr std::size_t kReadChunk = 64 * 1024;

// What a run has open at most (supervised_tool.linux.hpp): while it starts, three pipes, the
// channel's two ends, one more as an end is moved, and the pidfd; then one end of each pipe, the
// channel and the pidfd.
constexpr int kDescriptorsToStart = 10;
constexpr int kDescriptorsWhileRunning = 5;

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

namespace platform {

// The run's tool in its tree, and the pipes one poll loop moves bytes through.
class RunChannels {
  public:
    std::size_t written = 0;  // of the stdin text
    Fd to_stdin;
    Fd from_stdout;
    Fd from_stderr;
    int interrupt_latch = -1;  // the process's, shared by every run
    std::unique_ptr<SupervisedTool> tool;
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
};

namespace {

// Texts as exec takes them: NUL-terminated, in a null-terminated array of non-const pointers.
class ExecTexts {
  public:
    explicit ExecTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {
        pointers_.reserve(texts_.size() + 1);
        for (auto& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    ExecTexts(const ExecTexts&) = delete;
    ExecTexts& operator=(const ExecTexts&) = delete;

    char* const* get() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

ExecTexts argument_vector(const RunDescription& description) {
    std::vector<std::string> words;
    words.reserve(description.arguments.size() + 1);
    words.push_back(description.program);
    words.insert(words.end(), description.arguments.begin(), description.arguments.end());
    return ExecTexts(std::move(words));
}

ExecTexts environment_vector(const StartEnvironment& start) {
    std::vector<std::string> entries;
    entries.reserve(start.variables.size());
    for (const auto& [name, value] : start.variables)
        entries.push_back(name + "=" + value);
    return ExecTexts(std::move(entries));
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

// Keeps this process's ends of the started child's streams, non-blocking; the child's ends are
// closed, so each stream ends when the child's side does.
Result<void> keep_our_ends(StreamPipes& pipes, RunChannels& channels) {
    pipes.input.read.reset();
    pipes.output.write.reset();
    pipes.errors.write.reset();
    channels.to_stdin = std::move(pipes.input.write);
    channels.from_stdout = std::move(pipes.output.read);
    channels.from_stderr = std::move(pipes.errors.read);
    for (const Fd* fd : {&channels.to_stdin, &channels.from_stdout, &channels.from_stderr}) {
        if (auto set = set_nonblocking(*fd); !set)
            return set.error();
    }
    return {};
}

}  // namespace

Result<void> start_run(const RunDescription& description, const StartEnvironment& start,
                       RunState& run) {
    const ExecTexts argv = argument_vector(description);
    const ExecTexts envp = environment_vector(start);
    Result<std::string> file = resolve_program(description.program, start.path);
    if (!file)
        return file.error();
    const Result<int> latch = run.services.interrupts.wake_descriptor();
    if (!latch)
        return latch.error();
    RunMachinery::Parts& machinery = run.services.machinery.parts();

    // Runs side by side take turns for the descriptors; should they still run out (something
    // else holds some), this one waits until another run lets go of some and tries again. A
    // start that fails so is undone whole before anything was started.
    run.descriptors.wait_for(kDescriptorsToStart);
    auto channels = std::make_unique<RunChannels>();
    channels->interrupt_latch = latch.value();
    const auto attempt = [&]() -> Result<void> {
        Result<StreamPipes> pipes = make_stream_pipes();
        if (!pipes)
            return pipes.error();
        StreamPipes& streams = pipes.value();
        Result<std::unique_ptr<SupervisedTool>> tool = SupervisedTool::start(
            ToolStart{file.value(), argv.get(), envp.get(), streams.input.read.get(),
                      streams.output.write.get(), streams.errors.write.get(),
                      description.confine_to ? &*description.confine_to : nullptr},
            machinery);
        if (!tool)
            return tool.error();
        channels->tool = std::move(tool.value());
        return keep_our_ends(streams, *channels);
    };
    while (true) {
        const std::uint64_t releases = run.services.descriptors.releases();
        Result<void> started = attempt();
        if (started)
            break;
        if (started.error().os_code() != EMFILE)
            return started;
        if (!run.services.descriptors.await_release(releases)) {
            return open_file_limit_error("a run cannot get the " +
                                             std::to_string(kDescriptorsToStart) +
                                             " descriptors it needs while it starts",
                                         started.error());
        }
    }
    run.descriptors.keep(kDescriptorsWhileRunning);
    if (run.stdin_text.empty())
        channels->to_stdin.reset();
    run.channels = std::move(channels);
    return {};
}

namespace {

// Writes what the stdin pipe takes of the rest of the stdin text; closes it once all is written
// or the child stopped reading.
Result<void> feed_input(RunState& run, RunChannels& channels) {
    const std::string_view text = run.stdin_text;
    const ssize_t put = ::write(channels.to_stdin.get(), text.data() + channels.written,
                                text.size() - channels.written);
    if (put >= 0) {
        channels.written += static_cast<std::size_t>(put);
        if (channels.written == text.size())
            channels.to_stdin.reset();
    } else if (errno == EPIPE) {
        // The child stopped reading, which is its own affair (and the SIGPIPE it raised is
        // caught: this_process::survive_broken_pipes()).
        channels.to_stdin.reset();
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error::last_os();
    }
    return {};
}

// Takes in what one output stream holds; closes it at its end.
Result<void> drain_output(Fd& source, BoundedOutput& into, char* buffer) {
    Result<bool> more = read_some(source, into, buffer);
    if (!more)
        return more.error();
    if (!more.value())
        source.reset();
    return {};
}

}  // namespace

namespace {

RunSnapshot snapshot(const RunState& run) {
    const RunChannels& channels = *run.channels;
    return RunSnapshot{channels.tool->tool_status(), channels.to_stdin.is_open(),
                       channels.from_stdout.is_open() || channels.from_stderr.is_open()};
}

}  // namespace

// The one poll loop of a run, a turn at a time: feeds the input, drains both outputs as each
// becomes ready (so a child that writes much before it reads cannot wedge against us) and hears
// the supervisor's news.
Result<RunSnapshot> advance(RunState& run, std::optional<Clock::time_point> deadline) {
    RunChannels& channels = *run.channels;
    SupervisedTool& tool = *channels.tool;
    // Only the deadline bounds the wait: a supervisor its tool stopped is continued as it stops
    // (child_waiter.linux.*), and then reports again.
    int timeout = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        timeout = static_cast<int>(std::clamp<decltype(left.count())>(left.count(), 0, INT_MAX));
    }
    // A closed stream's slot holds -1, which poll passes over.
    enum Slot : std::size_t {
        kWake = SupervisedTool::kNewsSlots,
        kInput,
        kOutput,
        kErrors,
        kSlots
    };
    pollfd watched[kSlots];
    watched[kWake] = {channels.interrupt_latch, POLLIN, 0};
    watched[kInput] = {channels.to_stdin.get(), POLLOUT, 0};
    watched[kOutput] = {channels.from_stdout.get(), POLLIN, 0};
    watched[kErrors] = {channels.from_stderr.get(), POLLIN, 0};
    Result<bool> supervisor_ended = tool.await_news(watched, timeout);
    if (!supervisor_ended)
        return supervisor_ended.error();
    if (watched[kWake].revents != 0) {
        if (run.services.interrupts.requested()) {
            run.interrupted = true;
            RunSnapshot seen = snapshot(run);
            seen.interrupted = true;
            return seen;
        }
        // Left from an interrupt the process has since forgotten (a test starting over).
        std::uint64_t count = 0;
        (void)::read(channels.interrupt_latch, &count, sizeof count);
    }
    Result<void> moved = supervisor_ended.value() ? tool.news_ended() : Result<void>();
    if (moved && watched[kInput].revents != 0)
        moved = feed_input(run, channels);
    if (moved && watched[kOutput].revents != 0)
        moved = drain_output(channels.from_stdout, run.collected_stdout, channels.buffer.get());
    if (moved && watched[kErrors].revents != 0)
        moved = drain_output(channels.from_stderr, run.collected_stderr, channels.buffer.get());
    if (!moved)
        return moved.error();
    return snapshot(run);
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

namespace platform {

Result<void> end_run(RunState& run) {
    if (!run.channels)
        return {};
    // Whether an interrupt came while the run was held is settled here, as the run ends.
    if (run.services.interrupts.requested())
        run.interrupted = true;
    Result<void> finished = run.channels->tool->finish();
    run.left_running = run.channels->tool->left_running();
    return finished;
}

}  // namespace platform
}  // namespace intake::process
