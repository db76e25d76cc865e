#include "process/descriptor_limit.linux.hpp"

#include <sys/resource.h>

namespace intake::process {

Error open_file_limit_error(const std::string& what, const Error& cause) {
    rlimit limit{};
    std::string value = "unknown";
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        value = limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
    return Error::custom(ErrorKind::Other, what + " at the open-file limit of " + value +
                                               " (ulimit -n): " + cause.display() +
                                               "; raise it with ulimit -n");
}

}  // namespace intake::process
