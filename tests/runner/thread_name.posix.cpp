#include "tests/runner/thread_name.hpp"

#include <pthread.h>

namespace intake::runner::testing {

Result<std::string> current_thread_name() {
    // Longer than any name a POSIX system keeps (Linux: 15 bytes).
    char buffer[256] = {};
    // pthread functions return the error number rather than setting errno.
    const int code = ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    if (code != 0)
        return Error::os(code);
    return std::string(buffer);
}

}  // namespace intake::runner::testing
