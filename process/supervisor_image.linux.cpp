#include "process/supervisor_image.linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <string>

#include "base/posix/eintr.hpp"
#include "base/posix/fd.hpp"
#include "process/descriptor_limit.linux.hpp"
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

// The file-size limit (ulimit -f) bounds a memfd too, and a write beyond it raises SIGXFSZ,
// which would end the suite without a word: the image is measured against it first.
Result<void> image_fits_file_size_limit(std::size_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= size)
        return {};
    return Error::custom(ErrorKind::Other, "its image of " + std::to_string(size) +
                                               " bytes exceeds the file-size limit of " +
                                               std::to_string(limit.rlim_cur) +
                                               " bytes (ulimit -f); raise it with ulimit -f");
}

// Keeps SIGXFSZ from this thread while it lives, so that a write past the file-size limit (should
// it be lowered meanwhile) fails with EFBIG instead; one such signal raised meanwhile is taken
// away before the mask is restored.
class FileSizeSignalHeld {
  public:
    FileSizeSignalHeld() {
        sigemptyset(&held_);
        sigaddset(&held_, SIGXFSZ);
        ::pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;
    ~FileSizeSignalHeld() {
        const timespec now{0, 0};
        while (::sigtimedwait(&held_, nullptr, &now) == SIGXFSZ) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

  private:
    sigset_t held_;
    sigset_t before_;
};

Result<posix::Fd> make_image() {
    const auto size =
        static_cast<std::size_t>(intake_supervisor_image_end - intake_supervisor_image_begin);
    if (Result<void> fits = image_fits_file_size_limit(size); !fits)
        return fits.error();
    posix::Fd image(::memfd_create("intake-supervise", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!image.is_open())
        return Error::last_os();
    {
        const FileSizeSignalHeld held;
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
    if (moved < 0) {
        const Error error = Error::last_os();
        if (errno != EINVAL && errno != EMFILE)
            return error;
        return open_file_limit_error(
            "it needs a descriptor above " + std::to_string(SUPERVISOR_IMAGE_FD), error);
    }
    return posix::Fd(moved);
}

}  // namespace

Result<posix::Fd> make_supervisor_image() {
    Result<posix::Fd> made = make_image();
    if (!made) {
        return Error::custom(ErrorKind::Other, "the run's supervisor could not be prepared: " +
                                                   made.error().display());
    }
    return made;
}

}  // namespace intake::process
