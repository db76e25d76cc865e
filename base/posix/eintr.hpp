#pragma once

// Repeats a system call that a signal interrupted (failed with EINTR). POSIX only.
//
// Not for close(): Linux has released the descriptor by the time close() reports EINTR.

#include <cerrno>

namespace intake::posix {

// `call()` again for as long as it fails (returns -1) with errno EINTR; then its result.
template <class Call>
auto retry_on_eintr(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

}  // namespace intake::posix
