#include "jex/system.hpp"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "base/winapi/handle.hpp"

namespace jex::sys {
namespace {

using intake::Error;
using intake::ErrorKind;
using intake::Result;
using intake::winapi::Handle;

// Numbers MinGW-w64's winerror.h does not name.
constexpr DWORD kErrorDirectoryNotSupported = 336;

// ReadFile and WriteFile take a DWORD count; larger amounts go in pieces.
constexpr std::size_t kMaxPiece = 1u << 30;

// Reads to the end. A pipe whose writer has gone answers ERROR_BROKEN_PIPE there instead of a
// read of nothing; that is the end of the input, not a failure.
Result<std::string> read_to_end(HANDLE handle) {
    std::string bytes;
    std::string buffer(65536, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                return bytes;
            return Error::last_os();
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer.data(), got);
    }
}

Result<void> write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
        DWORD put = 0;
        if (!::WriteFile(handle, bytes.data(), piece, &put, nullptr))
            return Error::last_os();
        if (put == 0)
            return Error::from_kind(ErrorKind::WriteZero);
        bytes.remove_prefix(put);
    }
    return {};
}

// jex writes its messages as bytes, the same on every platform: in the C runtime's default text
// mode each "\n" would reach the reader as "\r\n". Set before main, so before any output.
const bool g_binary_output = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace

Result<std::string> read_standard_input() {
    // The handle itself, not the C runtime's stdin: that one is in text mode and would drop
    // each "\r" before a "\n" and stop at the first Ctrl-Z.
    return read_to_end(::GetStdHandle(STD_INPUT_HANDLE));
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        const DWORD code = ::GetLastError();
        // A directory refuses to open as a file with "access denied", which would send the
        // user looking at permissions.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Error::os(static_cast<int>(kErrorDirectoryNotSupported));
        return Error::os(static_cast<int>(code));
    }
    return read_to_end(file.get());
}

Result<std::uint64_t> random_u64() {
    std::uint64_t value = 0;
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                              sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
        return Error::custom(ErrorKind::Other,
                             std::string("BCryptGenRandom failed with status ") + text);
    }
    return value;
}

Result<bool> create_directory(const std::filesystem::path& path) {
    // The directory inherits its parent's permissions; there are no modes to give it.
    if (::CreateDirectoryW(path.c_str(), nullptr))
        return true;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS)
        return Error::os(static_cast<int>(code));
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    return Error::os(static_cast<int>(code));
}

Result<void> write_new_file_durably(const std::filesystem::path& path, std::string_view bytes) {
    // Shared with nobody while it is written: no reader sees half an alarm.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return Error::last_os();
    Result<void> outcome = write_all(file.get(), bytes);
    if (outcome && !::FlushFileBuffers(file.get()))
        outcome = Error::last_os();
    // Closed before any removal: an open file cannot be deleted.
    if (const bool closed = file.close(); outcome && !closed)
        outcome = Error::last_os();
    if (!outcome)
        remove_file_quietly(path);
    return outcome;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns once the rename is on the storage device, which is what
    // syncing the directory does on POSIX.
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Error::last_os();
    return {};
}

Result<void> sync_directory(const std::filesystem::path&) {
    // NTFS journals the directory's entries itself, and MoveFileExW above writes through; a
    // directory cannot be flushed from here anyway.
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    ::DeleteFileW(path.c_str());
}

}  // namespace jex::sys
