#include "base/this_process/broken_pipes.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace intake::this_process {

namespace {

extern "C" void on_broken_pipe(int) {}

}  // namespace

Result<void> survive_broken_pipes() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0)
        return Error::last_os();
    if (current.sa_handler != SIG_DFL)
        return {};  // ignored or caught already
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        return Error::last_os();
    return {};
}

bool standard_output_reader_gone() {
    // Without waiting: a pipe or socket with no reader polls as an error at once.
    struct pollfd standard_output {
        .fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0
    };
    if (::poll(&standard_output, 1, 0) != 1)
        return false;
    return (standard_output.revents & POLLERR) != 0;
}

}  // namespace intake::this_process
