#include "process/supervisor_image.linux.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "posix/eintr.hpp"
#include "posix/fd.hpp"
#include "process/supervisor_protocol.linux.h"

// The supervisor program's bytes, linked in whole. INTAKE_SUPERVISOR_FILE is the file the build
// made; only the assembler reads it.
__asm__(
    ".pushsection .rodata.intake_supervisor, \"a\"\n"
    ".balign 16\n"
    ".globl intake_supervisor_image_begin\n"
    "intake_supervisor_image_begin:\n"
    ".incbin \"" INTAKE_SUPERVISOR_FILE
    "\"\n"
    ".globl intake_supervisor_image_end\n"
    "intake_supervisor_image_end:\n"
    ".popsection\n");

extern "C" const unsigned char intake_supervisor_image_begin[];
extern "C" const unsigned char intake_supervisor_image_end[];

namespace intake::process {
namespace {

Result<int> make_image() {
    posix::Fd image(::memfd_create("intake-supervise", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!image.is_open())
        return Error::last_os();
    const unsigned char* at = intake_supervisor_image_begin;
    while (at < intake_supervisor_image_end) {
        const ssize_t put = posix::retry_on_eintr([&] {
            return ::write(image.get(), at,
                           static_cast<std::size_t>(intake_supervisor_image_end - at));
        });
        if (put < 0)
            return Error::last_os();
        at += put;
    }
    // Sealed, so that nothing that reaches the descriptor can change what later runs start.
    if (::fcntl(image.get(), F_ADD_SEALS,
                F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        return Error::last_os();
    }
    // Above every descriptor the supervisor's start fills (supervisor_protocol.linux.h), so
    // that moving the run's sockets onto 3 and 4 never overwrites it: a process that has only
    // its standard streams open when its first run starts gets 3 from memfd_create.
    const int moved = ::fcntl(image.get(), F_DUPFD_CLOEXEC, SUPERVISOR_IMAGE_FD + 1);
    if (moved < 0)
        return Error::last_os();
    return moved;
}

}  // namespace

const Result<int>& supervisor_image() {
    static const Result<int> image = []() -> Result<int> {
        Result<int> made = make_image();
        if (!made) {
            return Error::custom(ErrorKind::Other, "the run's supervisor could not be prepared: " +
                                                       made.error().display());
        }
        return made;
    }();
    return image;
}

}  // namespace intake::process
