#include "process/confinement.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include "process/confine.linux.h"

namespace intake::process {

namespace {

// What a refusal of the Landlock call most likely means, by its errno.
std::string_view likely_cause(int error) {
    switch (error) {
        case ENOSYS:
            return "a kernel older than Linux 5.13 or built without Landlock, or a seccomp filter "
                   "that hides the call";
        case EOPNOTSUPP:
            return "Landlock is not enabled in this kernel (its lsm= boot parameter does not "
                   "name landlock)";
        case EPERM:
        case EACCES:
            return "a seccomp filter refused the call, as a container's profile may";
        default:
            return {};
    }
}

}  // namespace

Result<void> runs_can_be_confined() {
    const int version = confine_abi_version();
    if (version > 0)
        return {};
    const int error = version < 0 ? -version : EINVAL;
    std::string text =
        "--confine needs the kernel's Landlock, which it refuses "
        "(landlock_create_ruleset: " +
        Error::os(error).display() + ")";
    if (const std::string_view cause = likely_cause(error); !cause.empty())
        text += "; the likely cause: " + std::string(cause);
    return Error::custom(ErrorKind::Unsupported, std::move(text));
}

}  // namespace intake::process
