#include "process/supervised_tool.linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/posix/eintr.hpp"
#include "process/child_start.linux.h"
#include "process/descriptor_limit.linux.hpp"
#include "process/left_running.linux.hpp"
#include "process/supervisor_protocol.linux.h"

namespace intake::process {

namespace {

using posix::Fd;
using posix::retry_on_eintr;

// The descriptors the supervisor starts with: the tool's three streams, the channel and its own
// image; the first free one lies above them.
constexpr int kFirstFreeFd = SUPERVISOR_IMAGE_FD + 1;

// How long the suite waits for a supervisor told to finish: its own bound, and a margin.
constexpr int kFinishWaitMs = SUPERVISOR_KILL_BOUND_MS + 1000;

Error supervisor_error(const std::string& what) {
    return Error::custom(ErrorKind::Other, "the run's supervisor " + what);
}

// Owns what posix_spawn needs to start the supervisor.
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

    // The given descriptors land on 0 to kFirstFreeFd - 1 and nothing else reaches the
    // supervisor. It leads a process group of its own, so that a tool that joins its parent's
    // group never joins the suite's; its signals start at their defaults and unblocked.
    int prepare(const int (&targets)[kFirstFreeFd]) {
        if (!actions_ready_ || !attributes_ready_)
            return ENOMEM;
        for (int fd = 0; fd < kFirstFreeFd; ++fd) {
            if (int e = posix_spawn_file_actions_adddup2(&actions_, targets[fd], fd))
                return e;
        }
        if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstFreeFd))
            return e;
        sigset_t all;
        sigfillset(&all);
        return child_start_attributes(&attributes_, &all);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

// A connected pair of stream sockets, orders one way and reports the other: this process's end,
// close-on-exec and non-blocking, and the supervisor's. Sockets, not pipes: nothing can open a
// socket again through /proc/<pid>/fd, so no other process can come to hold either end. Both
// lie above the descriptors the supervisor's start fills, so that moving one into place never
// overwrites another.
struct Channel {
    Fd ours;
    Fd theirs;
};
Result<Channel> make_channel() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return Error::last_os();
    Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
    for (Fd& end : ends) {
        if (end.get() >= kFirstFreeFd)
            continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, kFirstFreeFd);
        if (moved < 0)
            return Error::last_os();
        end = Fd(moved);
    }
    const int flags = ::fcntl(ends[0].get(), F_GETFL);
    if (flags < 0 || ::fcntl(ends[0].get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Error::last_os();
    return Channel{std::move(ends[0]), std::move(ends[1])};
}

// The supervisor just started, and a pidfd of it (not open when that failed, with why).
struct Spawned {
    pid_t pid;
    Fd watch;
    Error watch_error;
};

// Starts the supervisor from its image with `words` as its arguments, and opens its pidfd
// before the machinery's waiting thread may reap it.
Result<Spawned> spawn_supervisor(const int (&targets)[kFirstFreeFd], Fd& theirs,
                                 std::vector<char*>& words, char* const* envp,
                                 RunMachinery::Parts& machinery) {
    SpawnSetup setup;
    if (const int e = setup.prepare(targets))
        return Error::os(e);
    char image_path[32];
    std::snprintf(image_path, sizeof image_path, "/proc/self/fd/%d", SUPERVISOR_IMAGE_FD);
    orphans::Registry::SupervisorStart starting(machinery.orphans);
    pid_t pid = 0;
    if (const int e = ::posix_spawn(&pid, image_path, setup.actions(), setup.attributes(),
                                    words.data(), envp)) {
        return Error::custom(ErrorKind::Other, "the suite could not start the run's supervisor: " +
                                                   Error::os(e).display());
    }
    // The supervisor's end of the channel, closed, leaves the descriptor the pidfd takes.
    theirs.reset();
    Fd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Taken now, before anything else can set errno; used only when the pidfd is missing.
    Error watch_error = Error::last_os();
    starting.started(pid);
    machinery.child_waiter.started();
    return Spawned{pid, std::move(watch), std::move(watch_error)};
}

}  // namespace

ExitStatus exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status))
        return ExitStatus::exited(static_cast<std::uint32_t>(WEXITSTATUS(wait_status)));
    return ExitStatus::signaled(WTERMSIG(wait_status));
}

Result<std::unique_ptr<SupervisedTool>> SupervisedTool::start(const ToolStart& start,
                                                              RunMachinery::Parts& machinery) {
    Result<Channel> channel = make_channel();
    if (!channel)
        return channel.error();

    const std::string suite_pid = std::to_string(::getpid());
    std::vector<char*> words = {
        const_cast<char*>("intake-supervise"), const_cast<char*>(suite_pid.c_str()),
        const_cast<char*>(start.confine_to != nullptr ? start.confine_to->c_str() : ""),
        const_cast<char*>(start.file.c_str())};
    for (char* const* word = start.argv; *word != nullptr; ++word)
        words.push_back(*word);
    words.push_back(nullptr);
    const int targets[kFirstFreeFd] = {start.stdin_fd, start.stdout_fd, start.stderr_fd,
                                       channel.value().theirs.get(),
                                       machinery.supervisor_image.get()};
    Result<Spawned> spawned =
        spawn_supervisor(targets, channel.value().theirs, words, start.envp, machinery);
    if (!spawned)
        return spawned.error();
    const pid_t pid = spawned.value().pid;
    const Error watch_error = spawned.value().watch_error;
    std::unique_ptr<SupervisedTool> tool(new SupervisedTool(
        machinery, pid, std::move(spawned.value().watch), std::move(channel.value().ours)));
    if (!tool->supervisor_fd_.is_open()) {
        // The tool may have started already: this run is over, not to be tried again.
        ::kill(pid, SIGKILL);
        (void)tool->reap_killed();
        if (watch_error.os_code() == EMFILE)
            return open_file_limit_error(
                "the suite could not watch the run's supervisor (pidfd_open)", watch_error);
        return Error::custom(ErrorKind::Other,
                             "the suite could not watch the run's supervisor (pidfd_open): " +
                                 watch_error.display());
    }

    // The first report says whether the tool started. A supervisor that ended after it started
    // the tool is news of the run, for await_news(); so is one killed before it said anything,
    // as the tool it had just started may have killed it.
    while (!tool->started_ && !tool->not_started_) {
        Result<bool> ended = tool->await_supervisor(-1);
        if (!ended)
            return ended.error();
        if (ended.value() && !tool->started_ && !tool->not_started_) {
            if (tool->killed())
                return tool;
            if (Result<void> reaped = tool->reap_supervisor(); !reaped)
                return reaped.error();
            if (!tool->not_started_)
                return supervisor_error("ended before it started the tool");
        }
    }
    if (tool->not_started_ && tool->not_confined_) {
        return supervisor_error("could not confine the tool to " +
                                (start.confine_to != nullptr ? *start.confine_to : "its folder") +
                                ": " + Error::os(*tool->not_confined_).display());
    }
    // A failure of the supervisor's own comes first: the tool was never tried.
    if (tool->not_started_ && tool->failure_) {
        return supervisor_error("could not prepare the run: " +
                                Error::os(*tool->failure_).display());
    }
    if (tool->not_started_)
        return Error::os(*tool->not_started_);
    return tool;
}

bool SupervisedTool::killed() const {
    const std::optional<int> status = machinery_.orphans.await_end(supervisor_);
    return status && !WIFEXITED(*status);
}

Result<void> SupervisedTool::read_reports() {
    char buffer[256];
    while (channel_.is_open()) {
        const ssize_t got =
            retry_on_eintr([&] { return ::read(channel_.get(), buffer, sizeof buffer); });
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The supervisor ended without reading all that was sent (the FINISH order): what it
        // wrote before has been read all the same.
        if (got < 0 && errno == ECONNRESET)
            break;
        if (got < 0)
            return Error::last_os();
        if (got == 0)
            break;  // the supervisor's end is watched through its pidfd
        partial_.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t used = 0;
    while (partial_.size() - used >= sizeof(supervisor_report)) {
        supervisor_report record;
        std::memcpy(&record, partial_.data() + used, sizeof record);
        std::size_t length = sizeof record;
        if (record.kind == SUPERVISOR_LEFT_RUNNING) {
            // What follows the record comes with it, and is taken once all of it is here.
            if (record.value < 0 ||
                static_cast<std::size_t>(record.value) > SUPERVISOR_LEFT_RECORD_MAX - length) {
                return supervisor_error("sent a report that cannot be read");
            }
            length += static_cast<std::size_t>(record.value);
            if (partial_.size() - used < length)
                break;
            std::optional<LeftProcess> left = left_process_from_report(std::string_view(
                partial_.data() + used + sizeof record, static_cast<std::size_t>(record.value)));
            if (!left)
                return supervisor_error("sent a report that cannot be read");
            left_running_.named.push_back(std::move(*left));
        }
        switch (record.kind) {
            case SUPERVISOR_STARTED:
                started_ = true;
                break;
            case SUPERVISOR_NOT_STARTED:
                not_started_ = record.value;
                break;
            case SUPERVISOR_ENDED:
                tool_status_ = exit_status_of(record.value);
                break;
            case SUPERVISOR_FAILED:
                failure_ = record.value;
                break;
            case SUPERVISOR_UNKILLABLE:
                unkillable_.push_back(record.value);
                break;
            case SUPERVISOR_NOT_CONFINED:
                not_confined_ = record.value;
                break;
            case SUPERVISOR_MORE_LEFT_RUNNING:
                left_running_.unnamed = static_cast<std::size_t>(std::max(record.value, 0));
                left_running_.unnamed_at_least = left_running_.count() >= SUPERVISOR_LEFT_LISTED;
                break;
        }
        used += length;
    }
    partial_.erase(0, used);
    return {};
}

Result<bool> SupervisedTool::await_news(std::span<pollfd> watched, int timeout_ms) {
    watched[kSupervisorSlot] = {supervisor_fd_.get(), POLLIN, 0};
    watched[kReportsSlot] = {channel_.get(), POLLIN, 0};
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
        if (errno != EINTR)
            return Error::last_os();
        for (pollfd& slot : watched)
            slot.revents = 0;
    }
    if (watched[kReportsSlot].revents != 0) {
        if (Result<void> read = read_reports(); !read)
            return read.error();
    }
    return watched[kSupervisorSlot].revents != 0;
}

Result<bool> SupervisedTool::await_supervisor(int deadline_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (true) {
        int timeout = -1;
        if (deadline_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            timeout = static_cast<int>(left.count());
        }
        pollfd watched[kNewsSlots];
        Result<bool> ended = await_news(watched, timeout);
        if (!ended || ended.value())
            return ended;
        // Before the tool has started, its first report is all that is awaited.
        if (deadline_ms < 0 && (started_ || not_started_))
            return false;
    }
}

Result<void> SupervisedTool::news_ended() {
    if (supervisor_ == 0)
        return {};
    if (Result<void> reaped = reap_supervisor(); !reaped)
        return reaped;
    if (!tool_status_)
        return supervisor_error("ended before the tool did");
    return {};
}

Result<void> SupervisedTool::reap_supervisor() {
    const std::optional<int> ended = machinery_.orphans.await_end(supervisor_);
    const int status = ended.value_or(0);
    const pid_t supervisor = std::exchange(supervisor_, 0);
    machinery_.orphans.supervisor_gone(supervisor);
    supervisor_fd_.reset();
    const Result<void> read = read_reports();
    channel_.reset();
    if (!ended)
        return supervisor_error("(process " + std::to_string(supervisor) + ") was not registered");
    // Killed (by the tool, or by finish()), it may have left the run's processes to this one.
    const Result<void> swept =
        WIFEXITED(status) ? Result<void>() : machinery_.orphans.kill_orphans();
    if (!read)
        return read;
    if (!unkillable_.empty()) {
        std::string named;
        for (const pid_t pid : unkillable_)
            named += (named.empty() ? "" : ", ") + std::to_string(pid);
        return supervisor_error("could not kill process " + named + " within " +
                                std::to_string(SUPERVISOR_KILL_BOUND_MS / 1000) + " s");
    }
    if (failure_)
        return Error::os(*failure_);
    if (!swept)
        return swept;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !not_started_))
        return supervisor_error("ended with " + exit_status_of(status).debug());
    return {};
}

bool SupervisedTool::ended_within(int deadline_ms) const {
    return machinery_.orphans
        .await_end(supervisor_,
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms))
        .has_value();
}

Result<void> SupervisedTool::reap_killed() {
    if (!ended_within(kFinishWaitMs)) {
        const pid_t stuck = std::exchange(supervisor_, 0);
        machinery_.orphans.supervisor_gone(stuck);
        return supervisor_error("(process " + std::to_string(stuck) +
                                ") could not be killed within " +
                                std::to_string(kFinishWaitMs / 1000) + " s");
    }
    return reap_supervisor();
}

Result<void> SupervisedTool::finish() {
    if (supervisor_ == 0)
        return {};
    if (channel_.is_open()) {
        // Said in so many words, and then by the end of what this side sends: the supervisor
        // may be gone, or stopped, or its socket full. Its reports still come back.
        const char finish = SUPERVISOR_FINISH;
        (void)retry_on_eintr([&] { return ::write(channel_.get(), &finish, 1); });
        (void)::shutdown(channel_.get(), SHUT_WR);
    }
    Result<bool> ended = await_supervisor(kFinishWaitMs);
    // Should its end not be watched through the pidfd and the channel, it is awaited without
    // them, and then the error is what this run tells.
    std::optional<Error> unwatched;
    if (!ended) {
        unwatched = ended.error();
        ended = ended_within(kFinishWaitMs);
    }
    Result<void> reaped;
    if (ended.value()) {
        reaped = reap_supervisor();
    } else {
        ::kill(supervisor_, SIGKILL);
        reaped = reap_killed();
    }
    if (unwatched)
        return supervisor_error("could not be awaited as the run ended: " + unwatched->display());
    return reaped;
}

}  // namespace intake::process
