#include "bench/supervisor_bench.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/posix/fd.hpp"
#include "base/this_process/lifetime.hpp"
#include "bench/timing.hpp"
#include "process/run_machinery.linux.hpp"
#include "process/supervised_tool.linux.hpp"

extern char** environ;

namespace intake::bench {
namespace {

// User and system time of this thread and of every child reaped so far, with what they reaped:
// a held run's supervisor and its tool, and the suite's side of it, which runs on this thread.
double cpu_seconds_so_far() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_THREAD, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

struct Cost {
    double wall_ms = 0;
    double cpu_ms = 0;
};

template <class Run>
Cost cost_of(Run&& run) {
    const double cpu_before = cpu_seconds_so_far();
    const double wall = seconds_of(run);
    return {wall * 1000, (cpu_seconds_so_far() - cpu_before) * 1000};
}

[[noreturn]] void fail(const std::string& what, const Error& error) {
    throw std::runtime_error(what + ": " + error.display());
}

void run_plain(const std::string& program, char* const* argv, int null_fd) {
    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions))
        fail("posix_spawn_file_actions_init", Error::os(e));
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_adddup2(&actions, null_fd, fd);
    pid_t pid = 0;
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0)
        fail("starting " + program, Error::os(e));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail("waitpid", Error::last_os());
    }
}

// Started, waited for and finished as a run of the suite is, without any stream to pump.
void run_held(const std::string& program, char* const* argv, int null_fd,
              process::RunMachinery::Parts& machinery) {
    Result<std::unique_ptr<process::SupervisedTool>> started = process::SupervisedTool::start(
        process::ToolStart{program, argv, environ, null_fd, null_fd, null_fd}, machinery);
    if (!started)
        fail("starting " + program + " held", started.error());
    process::SupervisedTool& tool = *started.value();
    // The run's own wait, as the suite's pump makes it.
    while (!tool.tool_status()) {
        pollfd watched[process::SupervisedTool::kNewsSlots];
        Result<bool> ended = tool.await_news(watched, -1);
        if (!ended)
            fail("the held run", ended.error());
        if (ended.value()) {
            if (Result<void> reaped = tool.news_ended(); !reaped)
                fail("the held run", reaped.error());
        }
    }
    if (Result<void> finished = tool.finish(); !finished)
        fail("finishing the held run", finished.error());
}

}  // namespace

SupervisorFigures measure_supervisor(const std::filesystem::path& program, int pairs) {
    // The suite's own machinery, as its runs have it.
    this_process::ProcessLifetime lifetime;
    if (Result<void> prepared = process::prepare_runs(lifetime); !prepared)
        fail("the supervisor", prepared.error());
    process::RunMachinery::Parts& machinery = process::run_services(lifetime)->machinery.parts();
    struct stat image_stat {};
    if (::fstat(machinery.supervisor_image.get(), &image_stat) != 0)
        fail("fstat of the supervisor's image", Error::last_os());

    const posix::Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.is_open())
        fail("/dev/null", Error::last_os());
    const std::string file = program.string();
    std::string argv0 = program.filename().string();
    char* const argv[] = {argv0.data(), nullptr};

    std::vector<double> plain_wall;
    std::vector<double> plain_cpu;
    std::vector<double> extra_wall;
    std::vector<double> extra_cpu;
    for (int pair = -1; pair < pairs; ++pair) {
        Cost plain;
        Cost held;
        const auto time_plain = [&] {
            plain = cost_of([&] { run_plain(file, argv, null_fd.get()); });
        };
        const auto time_held = [&] {
            held = cost_of([&] { run_held(file, argv, null_fd.get(), machinery); });
        };
        if (pair % 2 == 0) {
            time_plain();
            time_held();
        } else {
            time_held();
            time_plain();
        }
        if (pair < 0)
            continue;  // the warm-up
        plain_wall.push_back(plain.wall_ms);
        plain_cpu.push_back(plain.cpu_ms);
        extra_wall.push_back(held.wall_ms - plain.wall_ms);
        extra_cpu.push_back(held.cpu_ms - plain.cpu_ms);
    }
    return SupervisorFigures{static_cast<std::uint64_t>(image_stat.st_size), median(plain_wall),
                             median(plain_cpu), median(extra_wall), median(extra_cpu)};
}

}  // namespace intake::bench
