#include "runner/host.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace intake::runner {

namespace {

// Linux keeps 16 bytes with the terminating null.
constexpr std::size_t kThreadNameLimit = 15;

}  // namespace

Result<void> fill_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is `fd` itself, since every one below it is open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return Error::last_os();
        if (opened != fd) {
            ::close(opened);
            return Error::with_message(ErrorKind::Other,
                                       "/dev/null did not open onto a closed standard descriptor");
        }
    }
    return {};
}

Result<void> restore_child_exit_reports() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGCHLD, &action, nullptr) != 0)
        return Error::last_os();
    return {};
}

Result<void> write_standard_streams_unchanged() {
    // POSIX streams never translate line ends.
    return {};
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::size_t thread_name_limit() {
    return kThreadNameLimit;
}

Result<void> set_current_thread_name(std::string_view name) {
    const std::string cut = name_within_limit(name, kThreadNameLimit);
    // pthread functions return the error number rather than setting errno.
    const int code = ::pthread_setname_np(::pthread_self(), cut.c_str());
    if (code != 0)
        return Error::os(code);
    return {};
}

unsigned available_parallelism() {
    // The affinity, not the machine's count: taskset or a container's CPU set may allow fewer.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "localhost";
    return std::string(name.data());
}

bool repeat_commands_for_git_bash() {
    return false;
}

}  // namespace intake::runner
