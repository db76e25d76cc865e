#include "process/cgroup_tree.posix.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "posix/eintr.hpp"

namespace intake::process {

namespace {

using posix::Fd;
using posix::retry_on_eintr;

// How often finish() kills the cgroup again while waiting for it to empty, in milliseconds.
constexpr int kKillInterval = 100;

Error unavailable(std::string why) {
    return Error::custom(ErrorKind::Unsupported, "no cgroup can hold the runs here: " + why);
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash as octal
// escapes.
std::string unescape_mount_field(std::string_view field) {
    std::string plain;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                plain += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                           (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        plain += field[i];
    }
    return plain;
}

// The directory of this process's own cgroup in the cgroup v2 hierarchy.
Result<std::string> own_cgroup_directory() {
    const auto read_all = [](const char* path) {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    return cgroup_directory_in(read_all("/proc/self/cgroup"), read_all("/proc/self/mountinfo"));
}

std::atomic<unsigned> next_run_number{0};

// Makes a new, empty cgroup for a run below `base`.
Result<std::string> make_run_cgroup(const std::string& base) {
    const std::string prefix = base + "/" + run_cgroup_prefix(::getpid());
    while (true) {
        std::string path = prefix + std::to_string(next_run_number++);
        if (::mkdir(path.c_str(), 0700) == 0)
            return path;
        // One left by an earlier process of the same id, killed before it could remove it.
        if (errno != EEXIST)
            return Error::with_path(path, Error::last_os());
    }
}

Result<void> writable(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return Error::with_path(path, Error::last_os());
    return {};
}

// Makes and removes one cgroup to see that runs can be held below this process's own.
Result<std::string> find_cgroup_base() {
    Result<std::string> directory = own_cgroup_directory();
    if (!directory)
        return directory;
    // Moving a process from this cgroup into one below it takes the right to write both
    // cgroup.procs files.
    if (Result<void> ok = writable(directory.value() + "/cgroup.procs"); !ok)
        return unavailable(ok.error().display());
    Result<std::string> probe = make_run_cgroup(directory.value());
    if (!probe)
        return unavailable(probe.error().display());
    Result<void> ok = writable(probe.value() + "/cgroup.procs");
    if (ok)
        ok = writable(probe.value() + "/cgroup.kill");
    ::rmdir(probe.value().c_str());
    if (!ok)
        return unavailable(ok.error().display());
    return directory;
}

// What the tool's process tells the suite when it cannot become the tool: which step failed,
// and its errno. Written whole with one write (far below PIPE_BUF).
enum class FailedStep : std::int32_t { EnterCgroup = 1, Prepare = 2, Exec = 3 };
struct StartFailure {
    FailedStep step;
    std::int32_t error;
};

// Everything the new process needs, made ready before it exists: between vfork() and exec it
// shares this process's memory and may only make system calls.
struct ChildPlan {
    int cgroup_procs;
    int failure_pipe;
    int streams[3];
    const char* file;
    char* const* argv;
    char* const* envp;
};

[[noreturn]] void give_up(const ChildPlan& plan, FailedStep step) {
    const StartFailure failure{step, static_cast<std::int32_t>(errno)};
    (void)!::write(plan.failure_pipe, &failure, sizeof failure);
    ::_exit(127);
}

// Runs in the vforked process: enters the run's cgroup, then becomes the tool. The parent's
// thread blocked every signal before vfork(), so none of its handlers can run here; the
// signals are set to their defaults through the raw system call (no library state touched)
// and only then unblocked, right before exec.
[[noreturn]] void become_tool(const ChildPlan& plan) {
    if (::write(plan.cgroup_procs, "0", 1) != 1)
        give_up(plan, FailedStep::EnterCgroup);
    if (::setpgid(0, 0) != 0)
        give_up(plan, FailedStep::Prepare);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(plan.streams[fd], fd) != fd)
            give_up(plan, FailedStep::Prepare);
    }
    // Every other descriptor goes at exec, the failure pipe among them, whose end then tells
    // the suite that the tool started.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        give_up(plan, FailedStep::Prepare);
    // All zero is SIG_DFL with no flags and an empty mask, whatever the kernel's layout.
    const unsigned long default_action[4] = {};
    constexpr unsigned long kKernelSigsetBytes = 8;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            (void)::syscall(SYS_rt_sigaction, signal, default_action, nullptr, kKernelSigsetBytes);
    }
    const unsigned long no_signals = 0;
    if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, kKernelSigsetBytes) != 0)
        give_up(plan, FailedStep::Prepare);
    ::execve(plan.file, plan.argv, plan.envp);
    give_up(plan, FailedStep::Exec);
}

}  // namespace

Result<std::string> cgroup_directory_in(std::string_view membership, std::string_view mountinfo) {
    std::optional<std::string> relative;
    std::istringstream membership_lines{std::string(membership)};
    for (std::string line; std::getline(membership_lines, line);) {
        if (line.starts_with("0::"))
            relative = line.substr(3);
    }
    if (!relative || !relative->starts_with("/"))
        return unavailable("this process is in no cgroup v2 hierarchy (/proc/self/cgroup)");

    std::istringstream mount_lines{std::string(mountinfo)};
    for (std::string line; std::getline(mount_lines, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos ||
            !std::string_view(line).substr(separator + 3).starts_with("cgroup2 "))
            continue;
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        std::istringstream fields(line.substr(0, separator));
        std::string skipped, root, mount_point;
        fields >> skipped >> skipped >> skipped >> root >> mount_point;
        root = unescape_mount_field(root);
        mount_point = unescape_mount_field(mount_point);
        if (root != "/" && !(relative->starts_with(root) &&
                             (relative->size() == root.size() || (*relative)[root.size()] == '/')))
            continue;
        const std::string below = root == "/" ? *relative : relative->substr(root.size());
        return below == "/" ? mount_point : mount_point + below;
    }
    return unavailable("no cgroup v2 file system holding this process is mounted");
}

std::string run_cgroup_prefix(long process_id) {
    return "intake-checks-" + std::to_string(process_id) + "-";
}

const Result<std::string>& cgroups_available() {
    static const Result<std::string> base = find_cgroup_base();
    return base;
}

Result<std::unique_ptr<ToolTree>> CgroupTree::start(const ToolStart& start, bool& before_tool) {
    before_tool = true;
    const Result<std::string>& base = cgroups_available();
    if (!base)
        return base.error();
    Result<std::string> path = make_run_cgroup(base.value());
    if (!path)
        return path.error();
    // From here on its destructor removes the cgroup.
    std::unique_ptr<CgroupTree> tree(new CgroupTree(path.value()));
    tree->directory_ = Fd(retry_on_eintr(
        [&] { return ::open(tree->path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!tree->directory_.is_open())
        return Error::with_path(tree->path_, Error::last_os());
    const auto open_control = [&](const char* name, int flags) -> Result<Fd> {
        Fd fd(retry_on_eintr(
            [&] { return ::openat(tree->directory_.get(), name, flags | O_CLOEXEC); }));
        if (!fd.is_open())
            return Error::with_path(tree->path_ + "/" + name, Error::last_os());
        return fd;
    };
    Result<Fd> procs = open_control("cgroup.procs", O_WRONLY);
    if (!procs)
        return procs.error();
    Result<Fd> events = open_control("cgroup.events", O_RDONLY);
    if (!events)
        return events.error();
    tree->events_ = std::move(events.value());
    int failure_pipe[2];
    if (::pipe2(failure_pipe, O_CLOEXEC) != 0)
        return Error::last_os();
    Fd failure_read(failure_pipe[0]);
    Fd failure_write(failure_pipe[1]);

    const ChildPlan plan{procs.value().get(),
                         failure_write.get(),
                         {start.stdin_fd, start.stdout_fd, start.stderr_fd},
                         start.file.c_str(),
                         start.argv,
                         start.envp};
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0)
        become_tool(plan);
    const int vfork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    failure_write.reset();
    if (pid < 0)
        return Error::os(vfork_error);
    tree->pid_ = pid;

    StartFailure failure{};
    std::size_t got = 0;
    while (got < sizeof failure) {
        const ssize_t part = retry_on_eintr([&] {
            return ::read(failure_read.get(), reinterpret_cast<char*>(&failure) + got,
                          sizeof failure - got);
        });
        if (part <= 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    if (got == sizeof failure) {
        int status = 0;
        (void)retry_on_eintr([&] { return ::waitpid(pid, &status, 0); });
        tree->pid_ = 0;
        before_tool = failure.step == FailedStep::EnterCgroup;
        if (before_tool)
            return Error::with_path(tree->path_ + "/cgroup.procs", Error::os(failure.error));
        return Error::os(failure.error);
    }
    before_tool = false;
    tree->pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!tree->pidfd_.is_open()) {
        const Error error = Error::last_os();
        (void)tree->finish();
        return error;
    }
    return std::unique_ptr<ToolTree>(std::move(tree));
}

Result<void> CgroupTree::take_news() {
    if (status_ || pid_ == 0)
        return {};
    int status = 0;
    const pid_t waited = retry_on_eintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (waited < 0)
        return Error::last_os();
    if (waited == pid_)
        status_ = exit_status_of(status);
    return {};
}

Result<void> CgroupTree::kill_all() const {
    const Fd kill(retry_on_eintr(
        [&] { return ::openat(directory_.get(), "cgroup.kill", O_WRONLY | O_CLOEXEC); }));
    if (!kill.is_open() || retry_on_eintr([&] { return ::write(kill.get(), "1", 1); }) != 1)
        return Error::with_path(path_ + "/cgroup.kill", Error::last_os());
    return {};
}

bool CgroupTree::empty() const {
    char text[128];
    const ssize_t got =
        retry_on_eintr([&] { return ::pread(events_.get(), text, sizeof text - 1, 0); });
    if (got <= 0)
        return false;
    const std::string_view events(text, static_cast<std::size_t>(got));
    return events.starts_with("populated 0\n") || events.find("\npopulated 0\n") != events.npos;
}

Result<void> CgroupTree::finish() {
    if (path_.empty())
        return {};
    Result<void> outcome = {};
    if (pid_ != 0) {
        outcome = kill_all();
        if (!outcome && !status_)
            ::kill(pid_, SIGKILL);  // at least the tool, which is ours to reap
        if (!status_) {
            int status = 0;
            if (retry_on_eintr([&] { return ::waitpid(pid_, &status, 0); }) == pid_)
                status_ = exit_status_of(status);
        }
        // Processes leave the cgroup as they exit, reaped or not; a kill in the same instant as
        // a fork is caught by the kernel, the repeated kill is only a backstop.
        while (outcome && !empty()) {
            pollfd changed{events_.get(), POLLPRI, 0};
            if (retry_on_eintr([&] { return ::poll(&changed, 1, kKillInterval); }) == 0)
                outcome = kill_all();
        }
    }
    pidfd_.reset();
    events_.reset();
    directory_.reset();
    // The kernel may take a moment to let go of a cgroup whose last process just left.
    int removed = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        removed = ::rmdir(path_.c_str());
        if (removed == 0 || errno != EBUSY)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (removed != 0 && outcome)
        outcome = Error::with_path(path_, Error::last_os());
    path_.clear();
    pid_ = 0;
    return outcome;
}

}  // namespace intake::process
