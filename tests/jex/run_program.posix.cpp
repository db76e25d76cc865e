#include "tests/jex/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace jex_test {
namespace {

using intake::Error;
using intake::ErrorKind;

void close_if_open(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_if_open(read);
        close_if_open(write);
    }
};

intake::Result<void> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::last_os();
    pipe.read = fds[0];
    pipe.write = fds[1];
    return {};
}

// Only async-signal-safe calls from here until exec.
[[noreturn]] void become_child(const std::string& program, char* const argv[], char* const envp[],
                               const Pipe& in, const Pipe& out, const Pipe& err,
                               const Pipe& exec_report, const ProgramInput& input) {
    if (::dup2(in.read, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0) {
        const int code = errno;
        (void)!::write(exec_report.write, &code, sizeof code);
        ::_exit(127);
    }
    // The test process ignores SIGPIPE; the program gets the usual behaviour.
    ::signal(SIGPIPE, SIG_DFL);
    if (input.file_size_limit) {
        const rlimit limit{*input.file_size_limit, *input.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // So that writing past the limit fails with EFBIG instead of killing the program.
        ::signal(SIGXFSZ, SIG_IGN);
    }
    ::execve(program.c_str(), argv, envp);
    const int code = errno;
    (void)!::write(exec_report.write, &code, sizeof code);
    ::_exit(127);
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

intake::Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error::last_os();
    }
    return status;
}

}  // namespace

std::string missing_file_error() {
    return Error::os(ENOENT).display();
}

std::string directory_read_error() {
    return Error::os(EISDIR).display();
}

bool can_limit_file_size() {
    return true;
}

intake::Result<ProgramOutcome> run_program(const std::string& program, const ProgramInput& input) {
    // A program that exits without reading its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), input.arguments.begin(), input.arguments.end());
    std::vector<std::string> environment_texts = input.environment;
    const std::vector<char*> argv = c_strings(argument_texts);
    const std::vector<char*> envp = c_strings(environment_texts);

    Pipe in, out, err, exec_report;
    for (Pipe* pipe : {&in, &out, &err, &exec_report}) {
        if (auto opened = open_pipe(*pipe); !opened)
            return opened.error();
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        return Error::last_os();
    if (pid == 0)
        become_child(program, argv.data(), envp.data(), in, out, err, exec_report, input);

    close_if_open(in.read);
    close_if_open(out.write);
    close_if_open(err.write);
    close_if_open(exec_report.write);

    // The report pipe closes on a successful exec; otherwise it carries the exec's errno.
    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_report.read, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        (void)wait_for(pid);
        return Error::with_path(program, Error::os(exec_errno));
    }

    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    std::string_view pending = input.stdin_bytes;
    if (pending.empty())
        close_if_open(in.write);

    ProgramOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + input.time_limit;
    while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            (void)wait_for(pid);
            return Error::custom(ErrorKind::TimedOut, "the program outlived the time limit");
        }
        pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return Error::last_os();
        if (ready <= 0)
            continue;

        if (fds[0].revents != 0) {
            const ssize_t put = ::write(in.write, pending.data(), pending.size());
            if (put > 0)
                pending.remove_prefix(static_cast<std::size_t>(put));
            // EPIPE: the program stopped reading, which is its right.
            if (pending.empty() || (put < 0 && errno != EINTR && errno != EAGAIN)) {
                close_if_open(in.write);
            }
        }
        const std::pair<int*, std::string*> readers[] = {{&out.read, &outcome.stdout_bytes},
                                                         {&err.read, &outcome.stderr_bytes}};
        for (std::size_t i = 0; i < 2; ++i) {
            if (fds[i + 1].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got_bytes = ::read(*readers[i].first, buffer, sizeof buffer);
            if (got_bytes > 0) {
                readers[i].second->append(buffer, static_cast<std::size_t>(got_bytes));
            } else if (got_bytes == 0 || errno != EINTR) {
                close_if_open(*readers[i].first);
            }
        }
    }

    auto status = wait_for(pid);
    if (!status)
        return status.error();
    if (WIFEXITED(status.value()))
        outcome.exit_code = WEXITSTATUS(status.value());
    return outcome;
}

}  // namespace jex_test
