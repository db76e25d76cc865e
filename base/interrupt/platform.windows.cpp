#include "base/interrupt/platform.hpp"

#include <windows.h>

#include <atomic>
#include <thread>
#include <utility>

namespace intake::interrupt::platform {
namespace {

// What the handler delivers to, null while no handlers are in place, and how many calls of the
// handler are delivering: the handlers' owner returns only once none is.
std::atomic<const std::function<bool(const char*)>*> g_deliver{nullptr};
std::atomic<int> g_delivering{0};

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

// Whether the process is to end as the system ends it for `event`; false when no handlers are
// in place any more.
bool deliver(DWORD event) {
    g_delivering.fetch_add(1);
    const std::function<bool(const char*)>* const to = g_deliver.load();
    const bool end = to != nullptr && (*to)(event_name(event));
    g_delivering.fetch_sub(1);
    return end;
}

// The system calls this on a thread of its own, an ordinary one, for each event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // A later event, once the checks have cleaned up: not handled, so the next handler, in the
    // end the system's, ends the process.
    if (deliver(event))
        return FALSE;
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this returns (or a few seconds later in any
        // case). Waiting here gives the checks that time to stop their programs and remove
        // their homes; the process then ends of itself.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

class ConsoleHandlers final : public Handlers {
  public:
    explicit ConsoleHandlers(std::function<bool(const char*)> deliver)
        : deliver_(std::move(deliver)) {}

    Result<void> start() {
        g_deliver.store(&deliver_);
        if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
            const Error error = Error::last_os();
            g_deliver.store(nullptr);
            return error;
        }
        installed_ = true;
        return {};
    }

    ~ConsoleHandlers() override {
        if (installed_)
            ::SetConsoleCtrlHandler(on_console_event, FALSE);
        g_deliver.store(nullptr);
        while (g_delivering.load() != 0)
            std::this_thread::yield();
    }

  private:
    std::function<bool(const char*)> deliver_;
    bool installed_ = false;
};

}  // namespace

Result<std::unique_ptr<Handlers>> install_handlers(std::function<bool(const char* what)> deliver) {
    // A process started with Ctrl-C ignored (as one in a new process group is) never sees it
    // here, so that stays ignored without more ado.
    auto handlers = std::make_unique<ConsoleHandlers>(std::move(deliver));
    if (auto started = handlers->start(); !started)
        return started.error();
    return std::unique_ptr<Handlers>(std::move(handlers));
}

Result<int> make_wake() {
    return Error::with_message(ErrorKind::Unsupported,
                               "runs on Windows wait on an event of their own");
}

void set_wake(int) {}

void close_wake(int) {}

}  // namespace intake::interrupt::platform
