#include "files/file_ops.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/winapi/handle.hpp"

namespace intake::files {
namespace {

using winapi::Handle;

Error path_error(const std::filesystem::path& path, DWORD code) {
    return Error::at_path(path, Error::os(static_cast<int>(code)));
}

bool means_missing(DWORD code) {
    // A dangling link answers ERROR_FILE_NOT_FOUND; a path through a file, ERROR_PATH_NOT_FOUND.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

EntryType type_from_attributes(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Directory
                                                        : EntryType::RegularFile;
}

}  // namespace

Result<EntryType> entry_type(const std::filesystem::path& path) {
    // Opening the entry itself (not FILE_FLAG_OPEN_REPARSE_POINT) follows symbolic links and
    // junctions to their target; FILE_FLAG_BACKUP_SEMANTICS lets directories open too. Reading
    // attributes needs no access that another process's sharing mode could refuse.
    Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.is_open()) {
        const DWORD code = ::GetLastError();
        if (means_missing(code))
            return EntryType::Missing;
        // Some entries refuse every open (a paging file, say); their attributes still tell,
        // unless they are a link, whose target is what counts.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return type_from_attributes(attributes);
        return path_error(path, code);
    }
    // Devices such as NUL or CON, and pipes, open too.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return EntryType::Other;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return path_error(path, ::GetLastError());
    return type_from_attributes(info.dwFileAttributes);
}

namespace {

// Opens the path as `disposition` says and writes all the bytes into it.
Result<void> open_and_write(const std::filesystem::path& path, DWORD disposition,
                            std::string_view bytes) {
    Handle handle(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.is_open())
        return path_error(path, ::GetLastError());

    // WriteFile takes a DWORD count; larger texts go in pieces.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (!bytes.empty()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
        DWORD written = 0;
        if (!::WriteFile(handle.get(), bytes.data(), piece, &written, nullptr))
            return path_error(path, ::GetLastError());
        if (written == 0)
            return Error::at_path(path, Error::from_kind(ErrorKind::WriteZero));
        bytes.remove_prefix(written);
    }
    if (!handle.close())
        return path_error(path, ::GetLastError());
    return {};
}

// The volume and file index that identify a file on disk; nullopt for a device or console.
std::optional<std::pair<DWORD, std::uint64_t>> disk_file_identity(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        ::GetFileType(handle) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, CREATE_ALWAYS, bytes);
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, CREATE_NEW, bytes);
}

Result<void> write_into_existing(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, OPEN_EXISTING, bytes);
}

// Only files on disk can be told apart: a console or NUL named by the path is written into as
// a device.
Result<StandardStream> standard_stream_at(const std::filesystem::path& path) {
    Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.is_open())
        return StandardStream::None;
    const auto named = disk_file_identity(handle.get());
    if (!named)
        return StandardStream::None;
    if (disk_file_identity(::GetStdHandle(STD_OUTPUT_HANDLE)) == named)
        return StandardStream::Output;
    if (disk_file_identity(::GetStdHandle(STD_ERROR_HANDLE)) == named)
        return StandardStream::Error;
    return StandardStream::None;
}

Result<void> create_dir(const std::filesystem::path& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr))
        return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        auto type = entry_type(path);
        if (type && type.value() == EntryType::Directory)
            return {};
    }
    return path_error(path, code);
}

}  // namespace intake::files
