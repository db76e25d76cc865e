/*
 * Repairs the standard descriptors and the SIGCHLD handling through direct system calls; the two
 * functions share no state, and a failed call comes back as the system's error.
 */
#include "runner/start_up.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace intake::runner {

Result<void> fill_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD only queries, so an open descriptor is left as it is; EBADF is the answer for a
        // closed one.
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
    // An ignored signal stays ignored across exec, so the default has to be set explicitly.
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGCHLD, &action, nullptr) != 0)
        return Error::last_os();
    return {};
}

}  // namespace intake::runner
