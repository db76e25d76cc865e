/*
 * Translates errno numbers into ErrorKind and into the C library's text, and reads the current
 * number for Error::last_os(). Error::os() passes the same code to kind_of() and message_of(), so
 * the kind is a coarse class to decide by, while number and text keep the detail. The only state
 * involved is the calling thread's errno.
 */
#include "base/errors/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace intake::os_error {
namespace {

// strerror_r comes in two flavours; both overloads make either one usable.
[[maybe_unused]] const char* pick_message(int result, const char* buffer) {
    // The XSI form returns 0 once it has filled the buffer; another result becomes null, which
    // message_of() takes as having no text.
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pick_message(const char* result, const char*) {
    // The GNU form returns the text itself, which may be a static string outside the buffer, so
    // the buffer is ignored.
    return result;
}

}  // namespace

ErrorKind kind_of(int code) {
    switch (code) {
        case E2BIG:
            return ErrorKind::ArgumentListTooLong;
        case EADDRINUSE:
            return ErrorKind::AddrInUse;
        case EADDRNOTAVAIL:
            return ErrorKind::AddrNotAvailable;
        case EBUSY:
            return ErrorKind::ResourceBusy;
        case ECONNABORTED:
            return ErrorKind::ConnectionAborted;
        case ECONNREFUSED:
            return ErrorKind::ConnectionRefused;
        case ECONNRESET:
            return ErrorKind::ConnectionReset;
        case EDEADLK:
            return ErrorKind::Deadlock;
        case EDQUOT:
            return ErrorKind::FilesystemQuotaExceeded;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        case EFBIG:
            return ErrorKind::FileTooLarge;
        case EHOSTUNREACH:
            return ErrorKind::HostUnreachable;
        case EINTR:
            return ErrorKind::Interrupted;
        case EINVAL:
            return ErrorKind::InvalidInput;
        case EISDIR:
            return ErrorKind::IsADirectory;
        case ELOOP:
            return ErrorKind::FilesystemLoop;
        case ENOENT:
            return ErrorKind::NotFound;
        case ENOMEM:
            return ErrorKind::OutOfMemory;
        case ENOSPC:
            return ErrorKind::StorageFull;
        case ENOSYS:
            return ErrorKind::Unsupported;
        case EMLINK:
            return ErrorKind::TooManyLinks;
        case ENAMETOOLONG:
            return ErrorKind::InvalidFilename;
        case ENETDOWN:
            return ErrorKind::NetworkDown;
        case ENETUNREACH:
            return ErrorKind::NetworkUnreachable;
        case ENOTCONN:
            return ErrorKind::NotConnected;
        case ENOTDIR:
            return ErrorKind::NotADirectory;
        case ENOTEMPTY:
            return ErrorKind::DirectoryNotEmpty;
        case EPIPE:
            return ErrorKind::BrokenPipe;
        case EROFS:
            return ErrorKind::ReadOnlyFilesystem;
        case ESPIPE:
            return ErrorKind::NotSeekable;
        case ESTALE:
            return ErrorKind::StaleNetworkFileHandle;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        case ETXTBSY:
            return ErrorKind::ExecutableFileBusy;
        case EXDEV:
            return ErrorKind::CrossesDevices;
        // Two numbers share this kind; Error::os_code() still tells them apart.
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        default:
            // On many systems, Linux among them, both names have one value, and two case labels
            // with equal values do not compile, hence a comparison here.
            if (code == EAGAIN || code == EWOULDBLOCK)
                return ErrorKind::WouldBlock;
            // Numbers not listed above, EIO for one, keep their code and text but get no specific
            // kind.
            return ErrorKind::Uncategorized;
    }
}

std::string message_of(int code) {
    char buffer[256] = {};
    const char* message = pick_message(strerror_r(code, buffer, sizeof buffer), buffer);
    if (message == nullptr || *message == '\0')
        return "Unknown error " + std::to_string(code);
    // Copied into the returned string here, before buffer goes out of scope.
    return message;
}

// errno belongs to the calling thread, so read it on the thread where the call failed.
int last_code() {
    return errno;
}

}  // namespace intake::os_error
