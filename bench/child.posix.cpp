#include "bench/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "posix/fd.hpp"

extern char** environ;

namespace intake::bench {

using posix::Fd;

Result<ChildRun> run_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::last_os();
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_input.get() < 0)
        return Error::with_path("/dev/null", Error::last_os());

    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions))
        return Error::os(e);
    int e = posix_spawn_file_actions_adddup2(&actions, null_input.get(), 0);
    if (e == 0)
        e = posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (e == 0)
        e = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0)
        return Error::with_path(program, Error::os(e));
    write_end.reset();
    null_input.reset();

    ChildRun run;
    Result<void> read_result;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            run.stdout_bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Still reaped below, so no zombie is left behind.
            read_result = Error::last_os();
            break;
        }
    }
    read_end.reset();

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return Error::last_os();
    if (!read_result)
        return read_result.error();
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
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
