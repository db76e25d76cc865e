#include "base/this_process/descriptor_gate.hpp"

#include <poll.h>
#include <sys/resource.h>

#include <vector>

namespace intake::this_process::platform {

namespace {
// Above this many, runs side by side do not come near the limit: not worth counting.
constexpr rlim_t kMostCounted = 4096;
}  // namespace

int descriptors_left() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > kMostCounted)
        return -1;
    // One poll over every descriptor the limit allows tells which are open: a closed one comes
    // back POLLNVAL.
    std::vector<pollfd> all(limit.rlim_cur);
    for (std::size_t fd = 0; fd < all.size(); ++fd)
        all[fd] = {static_cast<int>(fd), 0, 0};
    if (::poll(all.data(), all.size(), 0) < 0)
        return -1;  // then only the limit itself refuses, and a run start waits and tries again
    int open = 0;
    for (const pollfd& entry : all)
        open += (entry.revents & POLLNVAL) == 0 ? 1 : 0;
    return static_cast<int>(limit.rlim_cur) - open;
}

}  // namespace intake::this_process::platform
