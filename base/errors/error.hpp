#pragma once

// An I/O-style error value with a stable diagnostic ("debug") rendering.
//
// The four shapes and their renderings:
//   Os      -> Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   Kind    -> Kind(NotFound)
//   Message -> Error { kind: NotFound, message: "fixed text" }
//   Custom  -> Custom { kind: NotFound, error: <payload> }
// A Custom payload is either a quoted text or another error in its own rendering.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

enum class ErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    FilesystemLoop,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
    Uncategorized,
};

std::string_view kind_name(ErrorKind kind);

class Error {
  public:
    // An error the operating system reported, with its number (errno, or GetLastError()).
    static Error os(int code);
    // The calling thread's most recent system error.
    static Error last_os();
    static Error from_kind(ErrorKind kind);
    // A fixed explanatory text.
    static Error with_message(ErrorKind kind, std::string message);
    // A text made at run time, e.g. one naming a value.
    static Error custom(ErrorKind kind, std::string text);
    // Another error, with the path it concerns written into its rendering; keeps the inner
    // error's kind. For errors of our own making whose text must name the path.
    static Error with_path(const std::filesystem::path& path, Error inner);
    // The same error, with the path it concerns attached beside it: debug() stays the system's
    // own rendering, display() and path() tell the path.
    static Error at_path(const std::filesystem::path& path, Error inner);

    ErrorKind kind() const { return kind_; }
    std::optional<int> os_code() const;
    // The path attached with at_path() (UTF-8), or empty.
    const std::string& path() const { return path_; }

    // The diagnostic form shown in failure messages.
    std::string debug() const;
    // A short human form, e.g. "No such file or directory (os error 2)".
    std::string display() const;

  private:
    std::string plain_display() const;

    enum class Shape { Os, Kind, Message, Custom };
    Error(Shape shape, ErrorKind kind) : shape_(shape), kind_(kind) {}

    Shape shape_;
    ErrorKind kind_;
    int code_ = 0;
    std::string text_;           // Os: system text; Message: the message; Custom: display text
    std::string payload_debug_;  // Custom only: the rendered payload
    std::string path_;           // at_path(): the path the error concerns
};

}  // namespace intake
