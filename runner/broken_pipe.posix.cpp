#include "runner/broken_pipe.hpp"

#include <signal.h>

#include <cerrno>

namespace intake::runner {

namespace {

extern "C" void on_broken_pipe(int) {}

}  // namespace

Result<void> survive_broken_pipes() {
    // A handler that does nothing, not SIG_IGN: an ignored signal stays ignored across exec in
    // the programs the checks start, a caught one goes back to the default there.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0)
        return Error::last_os();
    if (current.sa_handler != SIG_DFL)
        return {};  // ignored or handled already

    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        return Error::last_os();
    return {};
}

}  // namespace intake::runner
