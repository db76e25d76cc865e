/*
 * Translates Windows error numbers, both Win32 and WSA*, into ErrorKind and into UTF-8 text, and
 * reads the thread's last one. Numbers travel through Error as int and are cast back to DWORD
 * here, which restores values above INT_MAX: 0x80000000 becomes -2147483648 and then 0x80000000
 * again. Kind and text are looked up separately, so a number can have a system text and still be
 * Uncategorized.
 */
#include "base/errors/os_error.hpp"

#include <windows.h>
// For the WSA* numbers only; nothing of Winsock is called.
#include <winsock2.h>

#include <iterator>
#include <string>
#include <string_view>

#include "base/text/utf16.hpp"

namespace intake::os_error {
namespace {

// Numbers MinGW-w64's winerror.h does not name.
constexpr DWORD kErrorDirectoryNotSupported = 336;
// Typed DWORD and constexpr, so that it can stand as a case label beside the header's names.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

}  // namespace

ErrorKind kind_of(int code) {
    // Several numbers may lead to one kind, but no number may be listed twice, or the switch does
    // not compile.
    switch (static_cast<DWORD>(code)) {
        // A missing drive, share or module counts as not found just as a missing file does, so
        // callers need to test only one kind.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_MOD_NOT_FOUND:
            return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case WSAEACCES:
            return ErrorKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return ErrorKind::AlreadyExists;
        // A pipe whose other end is gone is reported under different numbers, depending on the
        // operation that noticed it.
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return ErrorKind::BrokenPipe;
        case ERROR_DIRECTORY:
            return ErrorKind::NotADirectory;
        case kErrorDirectoryNotSupported:
            return ErrorKind::IsADirectory;
        case ERROR_DIR_NOT_EMPTY:
            return ErrorKind::DirectoryNotEmpty;
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_ARGUMENTS:
        case WSAEINVAL:
            return ErrorKind::InvalidInput;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return ErrorKind::OutOfMemory;
        case WAIT_TIMEOUT:
        case ERROR_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
        case WSAETIMEDOUT:
            return ErrorKind::TimedOut;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ErrorKind::InvalidFilename;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ErrorKind::StorageFull;
        case kErrorDiskQuotaExceeded:
        case WSAEDQUOT:
            return ErrorKind::FilesystemQuotaExceeded;
        // A file held open or locked elsewhere counts as busy, not as PermissionDenied.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return ErrorKind::ResourceBusy;
        case ERROR_WRITE_PROTECT:
            return ErrorKind::ReadOnlyFilesystem;
        case ERROR_FILE_TOO_LARGE:
            return ErrorKind::FileTooLarge;
        case ERROR_SEEK_ON_DEVICE:
            return ErrorKind::NotSeekable;
        case ERROR_NOT_SAME_DEVICE:
            return ErrorKind::CrossesDevices;
        case ERROR_TOO_MANY_LINKS:
            return ErrorKind::TooManyLinks;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ErrorKind::FilesystemLoop;
        case ERROR_POSSIBLE_DEADLOCK:
            return ErrorKind::Deadlock;
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_NOT_SUPPORTED:
            return ErrorKind::Unsupported;
        case ERROR_HANDLE_EOF:
            return ErrorKind::UnexpectedEof;
        case WSAEWOULDBLOCK:
            return ErrorKind::WouldBlock;
        case WSAEADDRINUSE:
            return ErrorKind::AddrInUse;
        case WSAEADDRNOTAVAIL:
            return ErrorKind::AddrNotAvailable;
        case WSAECONNABORTED:
            return ErrorKind::ConnectionAborted;
        case WSAECONNREFUSED:
            return ErrorKind::ConnectionRefused;
        case WSAECONNRESET:
            return ErrorKind::ConnectionReset;
        case WSAENOTCONN:
            return ErrorKind::NotConnected;
        case WSAEHOSTUNREACH:
        // Win32 has its own number for this condition beside Winsock's; both give the same kind.
        case ERROR_HOST_UNREACHABLE:
            return ErrorKind::HostUnreachable;
        case WSAENETUNREACH:
        case ERROR_NETWORK_UNREACHABLE:
            return ErrorKind::NetworkUnreachable;
        case WSAENETDOWN:
            return ErrorKind::NetworkDown;
        default:
            return ErrorKind::Uncategorized;
    }
}

std::string message_of(int code) {
    wchar_t buffer[2048];
    // No arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS keeps placeholders such as %1 as
    // plain text. The size counts wchar_t units, 2048 of them, not bytes, and the returned length
    // leaves out the terminating null.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    // Zero means the call failed, for instance because the system has no text for this number.
    if (length == 0)
        return "Unknown error " + std::to_string(code);
    // "Access is denied.\r\n" is cut down to "Access is denied." below; the empty() test comes
    // first because back() needs at least one character.
    std::string message = text::wide_to_utf8(std::wstring_view(buffer, length));
    // The system's texts end in "\r\n"; the sentence's own period stays.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A later system call on this thread may overwrite the value, so read it right after the failure.
int last_code() {
    return static_cast<int>(::GetLastError());
}

}  // namespace intake::os_error
