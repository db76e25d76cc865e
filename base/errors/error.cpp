/*
 * Turns failures into values that carry a kind and text, and renders them on request. The
 * factories do the work up front: os() asks os_error for kind and message, while with_path()
 * flattens another error into strings. debug() and display() then only join the stored fields
 * according to the shape, without asking the system again.
 */
#include "base/errors/error.hpp"

#include <array>

#include "base/errors/os_error.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"

namespace intake {

// Looks the name up by the enumerator's value, so the table must keep ErrorKind's order: NotFound
// is 0, Uncategorized 40.
std::string_view kind_name(ErrorKind kind) {
    static constexpr std::array<std::string_view, 41> kNames = {
        "NotFound",
        "PermissionDenied",
        "ConnectionRefused",
        "ConnectionReset",
        "HostUnreachable",
        "NetworkUnreachable",
        "ConnectionAborted",
        "NotConnected",
        "AddrInUse",
        "AddrNotAvailable",
        "NetworkDown",
        "BrokenPipe",
        "AlreadyExists",
        "WouldBlock",
        "NotADirectory",
        "FilesystemLoop",
        "IsADirectory",
        "DirectoryNotEmpty",
        "ReadOnlyFilesystem",
        "StaleNetworkFileHandle",
        "InvalidInput",
        "InvalidData",
        "TimedOut",
        "WriteZero",
        "StorageFull",
        "NotSeekable",
        "FilesystemQuotaExceeded",
        "FileTooLarge",
        "ResourceBusy",
        "ExecutableFileBusy",
        "Deadlock",
        "CrossesDevices",
        "TooManyLinks",
        "InvalidFilename",
        "ArgumentListTooLong",
        "Interrupted",
        "Unsupported",
        "UnexpectedEof",
        "OutOfMemory",
        "Other",
        "Uncategorized",
    };
    // Compares counts only: 41 names against 40 + 1. A new kind without a name stops the build, a
    // changed order does not. Uncategorized has to stay the last enumerator.
    static_assert(kNames.size() == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);
    return kNames[static_cast<std::size_t>(kind)];
}

Error Error::os(int code) {
    Error error(Shape::Os, os_error::kind_of(code));
    error.code_ = code;
    error.text_ = os_error::message_of(code);
    return error;
}

// Call it straight after the failing call, as a later one may overwrite the number.
Error Error::last_os() {
    return os(os_error::last_code());
}

Error Error::from_kind(ErrorKind kind) {
    return Error(Shape::Kind, kind);
}

Error Error::with_message(ErrorKind kind, std::string message) {
    Error error(Shape::Message, kind);
    error.text_ = std::move(message);
    return error;
}

Error Error::custom(ErrorKind kind, std::string text) {
    Error error(Shape::Custom, kind);
    // Quoted before the move below, which leaves text with unspecified content.
    error.payload_debug_ = text::debug_quoted(text);
    error.text_ = std::move(text);
    return error;
}

// Only the inner error's kind and renderings survive: the result is Custom, so os_code() gives
// nullopt even when inner came from os().
Error Error::with_path(const std::filesystem::path& path, Error inner) {
    const std::string path_text = text::path_to_utf8(path);
    Error error(Shape::Custom, inner.kind());
    error.payload_debug_ =
        "PathError { path: " + text::debug_quoted(path_text) + ", err: " + inner.debug() + " }";
    error.text_ = inner.display() + " at path " + text::debug_quoted(path_text);
    return error;
}

// Changes its own copy of inner and nothing but the path, so os_code() still answers. A second
// call replaces the earlier path.
Error Error::at_path(const std::filesystem::path& path, Error inner) {
    inner.path_ = text::path_to_utf8(path);
    return inner;
}

std::optional<int> Error::os_code() const {
    if (shape_ == Shape::Os)
        return code_;
    return std::nullopt;
}

std::string Error::debug() const {
    const std::string kind(kind_name(kind_));
    switch (shape_) {
        case Shape::Os:
            return "Os { code: " + std::to_string(code_) + ", kind: " + kind +
                   ", message: " + text::debug_quoted(text_) + " }";
        case Shape::Kind:
            return "Kind(" + kind + ")";
        case Shape::Message:
            return "Error { kind: " + kind + ", message: " + text::debug_quoted(text_) + " }";
        case Shape::Custom:
            return "Custom { kind: " + kind + ", error: " + payload_debug_ + " }";
    }
    return kind;
}

// The path is added only for at_path() errors; those from with_path() already name it in text_ and
// leave path_ empty.
std::string Error::display() const {
    if (!path_.empty())
        return plain_display() + " at path " + text::debug_quoted(path_);
    return plain_display();
}

std::string Error::plain_display() const {
    switch (shape_) {
        case Shape::Os:
            return text_ + " (os error " + std::to_string(code_) + ")";
        case Shape::Kind:
            return std::string(kind_name(kind_));
        case Shape::Message:
        case Shape::Custom:
            return text_;
    }
    return std::string(kind_name(kind_));
}

}  // namespace intake
