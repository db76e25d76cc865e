#include "process/run_machinery.linux.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "process/descriptor_limit.linux.hpp"
#include "process/supervisor_image.linux.hpp"

namespace intake::process {

namespace {

// What a refusal of one of the calls below most likely means.
constexpr std::string_view kLikelyRefusal =
    "a container's seccomp profile that forbids it, or a kernel older than Linux 5.3";

Error refused(std::string_view call, std::string_view why, const Error& error) {
    return Error::custom(ErrorKind::Unsupported,
                         std::string(call) + " is refused (" + error.display() +
                             "), which every run needs " + std::string(why) +
                             "; the likely cause: " + std::string(kLikelyRefusal));
}

// The calls every run makes of the kernel, tried once on this process itself; and this process
// made the subreaper under the runs' supervisors (orphans.linux.*).
Result<void> kernel_holds_runs() {
    const posix::Fd watch(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    if (!watch.is_open()) {
        const Error error = Error::last_os();
        if (error.os_code() == EMFILE)
            return open_file_limit_error("the suite could not try pidfd_open", error);
        return refused("pidfd_open", "to see its supervisor end", error);
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return refused("prctl(PR_SET_CHILD_SUBREAPER)", "to keep what its tool starts",
                       Error::last_os());
    return {};
}

}  // namespace

RunMachinery::RunMachinery(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
RunMachinery::~RunMachinery() = default;

Result<std::unique_ptr<RunMachinery>> RunMachinery::make(interrupt::Watch& interrupts) {
    auto parts = std::make_unique<Parts>();
    Result<posix::Fd> image = make_supervisor_image();
    if (!image)
        return image.error();
    parts->supervisor_image = std::move(image.value());
    // Every run polls it: one descriptor, readable from the first interrupt on.
    if (const Result<int> latch = interrupts.wake_descriptor(); !latch)
        return latch.error();
    if (Result<void> kernel = kernel_holds_runs(); !kernel)
        return kernel.error();
    if (Result<void> watching = parts->child_waiter.start(); !watching)
        return watching.error();
    return std::make_unique<RunMachinery>(std::move(parts));
}

}  // namespace intake::process
