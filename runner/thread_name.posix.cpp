#include "runner/thread_name.hpp"

#include <pthread.h>

namespace intake::runner {

namespace {

// Linux keeps 16 bytes with the terminating null.
constexpr std::size_t kNameLimit = 15;

}  // namespace

std::size_t thread_name_limit() {
    return kNameLimit;
}

Result<void> set_current_thread_name(std::string_view name) {
    const std::string cut = name_within_limit(name, kNameLimit);
    // pthread functions return the error number rather than setting errno.
    const int code = ::pthread_setname_np(::pthread_self(), cut.c_str());
    if (code != 0)
        return Error::os(code);
    return {};
}

Result<std::string> current_thread_name() {
    char buffer[kNameLimit + 1] = {};
    const int code = ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    if (code != 0)
        return Error::os(code);
    return std::string(buffer);
}

}  // namespace intake::runner
