#include "process/supervised_tool.posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "posix/eintr.hpp"
#include "process/supervisor_protocol.posix.hpp"
#include "this_process/environment.hpp"

namespace intake::process {

namespace {

using posix::Fd;
using posix::retry_on_eintr;
namespace protocol = supervisor;

// How often finish() wakes a supervisor that a tool may have stopped, in milliseconds.
constexpr int kWakeInterval = 100;

// Whether the process is in a stop a signal put it in ("T" in /proc/PID/stat, not a tracer's
// "t").
bool stopped_by_signal(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const Fd stat(retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!stat.is_open())
        return false;
    char buffer[512];
    const ssize_t got =
        retry_on_eintr([&] { return ::read(stat.get(), buffer, sizeof buffer - 1); });
    if (got <= 0)
        return false;
    const std::string_view line(buffer, static_cast<std::size_t>(got));
    // The state follows the command name, which is in parentheses and may hold anything.
    const std::size_t after_name = line.rfind(')');
    return after_name != std::string_view::npos && line.substr(after_name).starts_with(") T");
}

Error supervisor_error(const std::string& what) {
    return Error::custom(ErrorKind::Other,
                         "the run's supervisor " + supervisor_program().string() + " " + what);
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

    // The given descriptors land on 0 to 4 and nothing else reaches the supervisor. It leads a
    // process group of its own, so that a tool that joins its parent's group never joins the
    // suite's; its signals start at their defaults and unblocked.
    int prepare(const int (&targets)[5]) {
        if (!actions_ready_ || !attributes_ready_)
            return ENOMEM;
        for (int fd = 0; fd < 5; ++fd) {
            if (int e = posix_spawn_file_actions_adddup2(&actions_, targets[fd], fd))
                return e;
        }
        if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, protocol::kFirstFreeFd))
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

// A close-on-exec pipe whose ends lie above the descriptors the supervisor's start fills, so
// that moving one end into place never overwrites another.
Result<std::pair<Fd, Fd>> high_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::last_os();
    Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
    for (Fd& end : ends) {
        if (end.get() >= protocol::kFirstFreeFd)
            continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, protocol::kFirstFreeFd);
        if (moved < 0)
            return Error::last_os();
        end = Fd(moved);
    }
    return std::pair{std::move(ends[0]), std::move(ends[1])};
}

}  // namespace

std::filesystem::path supervisor_program() {
    if (Result<std::filesystem::path> self = this_process::current_executable(); self) {
        std::filesystem::path beside = self.value().parent_path() / "intake-supervise";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return INTAKE_SUPERVISOR_BUILD_PATH;
}

Result<SupervisedTool> SupervisedTool::start(const ToolStart& start) {
    Result<std::pair<Fd, Fd>> orders = high_pipe();
    if (!orders)
        return orders.error();
    Result<std::pair<Fd, Fd>> reports = high_pipe();
    if (!reports)
        return reports.error();

    const std::string program = supervisor_program().string();
    std::vector<char*> words = {const_cast<char*>(program.c_str()),
                                const_cast<char*>(start.file.c_str())};
    for (char* const* word = start.argv; *word != nullptr; ++word)
        words.push_back(*word);
    words.push_back(nullptr);

    SpawnSetup setup;
    const int targets[5] = {start.stdin_fd, start.stdout_fd, start.stderr_fd,
                            orders.value().first.get(), reports.value().second.get()};
    if (const int e = setup.prepare(targets))
        return Error::os(e);
    pid_t pid = 0;
    if (const int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                    words.data(), start.envp)) {
        return Error::with_path(program, Error::os(e));
    }
    SupervisedTool tool(pid, std::move(orders.value().second), std::move(reports.value().first));
    orders.value().first.reset();
    reports.value().second.reset();

    // The first report says whether the tool started.
    while (tool.tool_pid_ == 0 && !tool.not_started_) {
        Result<bool> more = tool.read_chunk_waking();
        if (!more)
            return more.error();
        if (!more.value())
            break;
    }
    if (tool.not_started_)
        return Error::os(*tool.not_started_);
    if (tool.tool_pid_ == 0) {
        const Result<void> finished = tool.finish();
        return finished ? supervisor_error("ended before it started the tool") : finished.error();
    }
    return tool;
}

Result<bool> SupervisedTool::read_chunk_waking() {
    while (true) {
        pollfd ready{reports_.get(), POLLIN, 0};
        const int seen = retry_on_eintr([&] { return ::poll(&ready, 1, kWakeInterval); });
        if (seen < 0)
            return Error::last_os();
        if (seen > 0)
            return read_chunk();
        // A tool may stop its supervisor (it is the tool's parent), which would then never
        // report: it is woken, again and again, until it has killed everything that could.
        // Only a stop by a signal, never a tracer's stop (a debugger, LeakSanitizer).
        if (stopped_by_signal(supervisor_))
            ::kill(supervisor_, SIGCONT);
    }
}

Result<bool> SupervisedTool::read_chunk() {
    char buffer[256];
    const ssize_t got =
        retry_on_eintr([&] { return ::read(reports_.get(), buffer, sizeof buffer); });
    if (got < 0)
        return Error::last_os();
    partial_.append(buffer, static_cast<std::size_t>(got));
    std::size_t used = 0;
    for (; partial_.size() - used >= sizeof(protocol::Report); used += sizeof(protocol::Report)) {
        protocol::Report record;
        std::memcpy(&record, partial_.data() + used, sizeof record);
        switch (record.kind) {
            case protocol::ReportKind::Started:
                tool_pid_ = record.value;
                break;
            case protocol::ReportKind::NotStarted:
                not_started_ = record.value;
                break;
            case protocol::ReportKind::Ended:
                tool_status_ = exit_status_of(record.value);
                break;
            case protocol::ReportKind::Failed:
                failure_ = record.value;
                break;
        }
    }
    partial_.erase(0, used);
    return got > 0;
}

Result<void> SupervisedTool::take_news() {
    if (!reports_.is_open())
        return {};
    Result<bool> more = read_chunk();
    if (!more)
        return more.error();
    if (!more.value()) {
        if (Result<void> finished = finish(); !finished)
            return finished;
        if (!tool_status_)
            return supervisor_error("ended before the tool did");
    }
    return {};
}

Result<void> SupervisedTool::finish() {
    if (supervisor_ == 0)
        return {};
    // The end of the order pipe is the order to kill everything and finish.
    orders_.reset();
    Result<void> read = {};
    while (reports_.is_open()) {
        Result<bool> more = read_chunk_waking();
        if (!more) {
            read = more.error();
            ::kill(supervisor_, SIGKILL);
            break;
        }
        if (!more.value())
            break;
    }
    reports_.reset();
    int status = 0;
    const pid_t waited = retry_on_eintr([&] { return ::waitpid(supervisor_, &status, 0); });
    supervisor_ = 0;
    if (waited < 0)
        return Error::last_os();
    if (!read)
        return read.error();
    if (failure_)
        return Error::os(*failure_);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !not_started_))
        return supervisor_error("ended with " + exit_status_of(status).debug());
    return {};
}

}  // namespace intake::process
