#include "tests/checks/fake_jex_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fake_jex {

void use_binary_stdio() {}

std::string read_stdin() {
    std::string input;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        input.append(buffer, static_cast<std::size_t>(got));
    }
    return input;
}

long current_pid() {
    return static_cast<long>(::getpid());
}

long start_lingering_process() {
    // Nothing buffered may be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child stays here and never returns into main; pause returns after a handled signal,
        // hence the loop.
        for (;;)
            ::pause();
    }
    return static_cast<long>(pid);
}

}  // namespace fake_jex
