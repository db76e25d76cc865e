#include "bench/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "bench/timing.hpp"
#include "process/command.hpp"

extern char** environ;

namespace intake::bench {

Result<ProgramRun> run_program(this_process::ProcessLifetime& process,
                               const process::RunDescription& description) {
    if (Result<void> prepared = process::prepare_runs(process); !prepared)
        return prepared.error();
    process::RunResult result = process::run(description, *process::run_services(process));
    if (result.ending == process::RunResult::Ending::NotStarted)
        return Error::with_path(description.program, *result.error);
    if (result.ending == process::RunResult::Ending::CutOff)
        return *result.error;
    ProgramRun ran;
    static_cast<process::WrittenOutput&>(ran) = std::move(result);
    ran.status = *result.status;
    return ran;
}

Result<ChildRun> run_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    this_process::ProcessLifetime process;
    Result<ProgramRun> outcome =
        run_program(process, {.program = program.string(),
                              .arguments = arguments,
                              .output_limit = std::numeric_limits<std::size_t>::max()});
    if (!outcome)
        return outcome.error();
    // Shown as the program wrote it, so that its complaints reach whoever runs the benchmark.
    std::cerr << outcome.value().stderr_bytes << std::flush;
    ChildRun run;
    run.exited = outcome.value().status.code().has_value();
    run.code = run.exited ? static_cast<int>(*outcome.value().status.code())
                          : outcome.value().status.signal().value_or(0);
    run.stdout_bytes = std::move(outcome.value().stdout_bytes);
    return run;
}

Result<std::uint64_t> own_peak_rss_bytes() {
    // Linux's high-water mark of the resident set, in KiB.
    const char* const status_file = "/proc/self/status";
    std::ifstream status(status_file);
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmHWM:"))
            continue;
        std::istringstream fields(line.substr(6));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib * 1024;
        break;
    }
    return Error::with_path(status_file,
                            Error::with_message(ErrorKind::InvalidData, "no readable VmHWM line"));
}

}  // namespace intake::bench

namespace intake::bench {

Result<TimedRun> run_timed(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return Error::last_os();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    TimedRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (error != 0) {
        ::close(output[0]);
        return Error::with_path(program, Error::os(error));
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    rusage usage{};
    while (::wait4(pid, &run.wait_status, 0, &usage) < 0) {
        if (errno != EINTR)
            return Error::last_os();
    }
    run.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

}  // namespace intake::bench
