#include "tempdir/platform.hpp"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <optional>
#include <string>
#include <vector>

namespace intake::tempdir::platform {
namespace {

struct Entry {
    DWORD attributes;
    DWORD reparse_tag;  // meaningful with FILE_ATTRIBUTE_REPARSE_POINT only
};

// Deletes one entry, its contents first when it is a real directory. A link (symbolic link or
// junction) is a reparse point: deleting it deletes the link only, whatever it points at.
// Wine shows a Unix symbolic link to a directory as a reparse point without a tag, and removing
// that removes its target instead; such an entry is left alone, and with it the directories
// around it. (One to a file Wine shows as the file itself, which nothing here can tell.)
// The first entry that could not be removed, and why.
class Failures {
  public:
    void add(const std::wstring& path, Error error) {
        if (!first_)
            first_ = Error::with_path(std::filesystem::path(path), std::move(error));
    }
    void add_last(const std::wstring& path) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            add(path, Error::os(static_cast<int>(code)));
    }
    Result<void> result() && {
        if (first_)
            return std::move(*first_);
        return {};
    }

  private:
    std::optional<Error> first_;
};

void remove_entry(const std::wstring& path, Entry entry, Failures& failures) {
    const bool is_directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (is_link && entry.reparse_tag == 0) {
        failures.add(path, Error::with_message(ErrorKind::Unsupported,
                                               "left alone: a link that cannot be removed "
                                               "without reaching what it points at"));
        return;
    }
    // Read-only files cannot be deleted, nor read-only directories removed, until the
    // attribute is cleared. A link keeps its own: changing it could reach the target.
    if (!is_link && (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Only these may be set; none at all is said with FILE_ATTRIBUTE_NORMAL.
        constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
        const DWORD kept = entry.attributes & kSettable;
        ::SetFileAttributesW(path.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    }

    if (is_directory && !is_link) {
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            failures.add_last(path);
        } else {
            do {
                const std::wstring_view name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                remove_entry(path + L"\\" + found.cFileName,
                             {found.dwFileAttributes, found.dwReserved0}, failures);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    // A directory link is removed as a directory, a file link as a file.
    const BOOL removed =
        is_directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed)
        failures.add_last(path);
}

}  // namespace

Result<std::filesystem::path> system_temp_base() {
    // GetTempPathW answers TMP, else TEMP, else USERPROFILE, else the Windows directory. Its
    // answer ends in a backslash, and tells the length it needs when the buffer is too short.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return Error::last_os();
        if (length < buffer.size()) {
            std::filesystem::path base(std::wstring(buffer.data(), length));
            // "C:\Temp\" -> "C:\Temp", but "C:\" stays.
            if (!base.has_filename() && base.has_relative_path())
                base = base.parent_path();
            return base;
        }
        buffer.resize(length + 1);
    }
}

Result<void> create_dir_exclusive(const std::filesystem::path& path) {
    // The directory inherits the base's permissions; under the user's own temporary
    // directory that makes it private to the user.
    if (!::CreateDirectoryW(path.c_str(), nullptr))
        return Error::last_os();
    return {};
}

bool is_name_clash(const Error& error) {
    // A directory that is being deleted still holds its name, and refuses with access denied.
    return error.os_code() == static_cast<int>(ERROR_ALREADY_EXISTS) ||
           error.os_code() == static_cast<int>(ERROR_ACCESS_DENIED);
}

bool clash_may_be_refusal(const Error& error) {
    return error.os_code() == static_cast<int>(ERROR_ACCESS_DENIED);
}

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                              sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
        return std::nullopt;
    return value;
}

Result<void> remove_tree(const std::filesystem::path& path) {
    // Searching for the path itself describes it as a directory listing would, reparse tag
    // included, without following it: the tree may itself be a link.
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return {};
        return Error::with_path(path, Error::os(static_cast<int>(code)));
    }
    ::FindClose(search);
    Failures failures;
    remove_entry(path.native(), {found.dwFileAttributes, found.dwReserved0}, failures);
    return std::move(failures).result();
}

}  // namespace intake::tempdir::platform
