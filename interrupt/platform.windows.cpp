#include "interrupt/platform.hpp"

#include <windows.h>

namespace intake::interrupt::platform {
namespace {

// Written before the handler is installed and only read afterwards.
bool (*g_deliver)(const char*) = nullptr;

const char* event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        default:
            return "closing the console";
    }
}

// The system calls this on a thread of its own, an ordinary one, for each event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // A later event, once the checks have cleaned up: not handled, so the next handler, in the
    // end the system's, ends the process.
    if (g_deliver(event_name(event)))
        return FALSE;
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this returns (or a few seconds later in any
        // case). Waiting here gives the checks that time to stop their programs and remove
        // their homes; the process then ends of itself.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

Result<void> install_handlers(bool (*deliver)(const char* what)) {
    // A process started with Ctrl-C ignored (as one in a new process group is) never sees it
    // here, so that stays ignored without more ado.
    g_deliver = deliver;
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE))
        return Error::last_os();
    return {};
}

}  // namespace intake::interrupt::platform
