#include "files/tempdir/platform.hpp"

#include <windows.h>

#include "files/tempdir/remove_tree.windows.hpp"
// windows.h first: bcrypt.h and winternl.h need its types.
#include <bcrypt.h>
#include <winternl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/winapi/handle.hpp"
#include "files/tempdir/first_failure.hpp"

namespace intake::tempdir::platform {
namespace {

namespace fs = std::filesystem;
using winapi::Handle;

using Failures = FirstFailure<std::wstring>;

// A removal's own failure; one to find the entry gone already is none.
void add_unless_gone(Failures& failures, const std::vector<std::wstring>& names,
                     std::wstring_view entry, DWORD code) {
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
        failures.add(names, entry, Error::os(static_cast<int>(code)));
}

// What every open here asks for: enough to list a folder, clear a read-only attribute and delete.
constexpr ACCESS_MASK kAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry `name` of the folder open as `folder`, the entry itself even when it is a link
// or junction: a name looked up in a handle, not a path, so no folder on the way can have been
// swapped for a junction meanwhile. 0 with the handle, or the system's error number.
DWORD open_entry(HANDLE folder, std::wstring_view name, Handle& opened) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<PWSTR>(name.data());
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, 0, folder, nullptr);
    IO_STATUS_BLOCK status_block{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(
        &handle, kAccess, &attributes, &status_block, nullptr, 0, kShareAll, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (status < 0)
        return ::RtlNtStatusToDosError(status);
    opened = Handle(handle);
    return 0;
}

struct Entry {
    DWORD attributes = 0;
    DWORD reparse_tag = 0;  // meaningful with FILE_ATTRIBUTE_REPARSE_POINT only

    bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// An entry as its folder's listing shows it.
struct Listed {
    std::wstring name;
    Entry entry;
    LONGLONG file_id = 0;
};

// The entries of the open folder, "." and ".." left out; 0, or the system's error number.
DWORD list_folder(HANDLE folder, std::vector<Listed>& listed) {
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))) {
            const DWORD code = ::GetLastError();
            return code == ERROR_NO_MORE_FILES ? 0 : code;
        }
        kind = FileIdBothDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* info =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // For a reparse point, the field for extended attributes holds its tag.
            if (name != L"." && name != L"..")
                listed.push_back(
                    {std::wstring(name),
                     {info->FileAttributes,
                      (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info->EaSize
                                                                                 : 0},
                     info->FileId.QuadPart});
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }
}

// Deletes what is open as `handle`, which must hold nothing (a folder) or be a file or a link.
// Read-only entries cannot be deleted until the attribute is cleared; a link keeps its own, as
// changing it could reach the target.
DWORD delete_open(HANDLE handle, const Entry& entry) {
    if (!entry.is_link() && (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};  // times of 0 stay as they are
        const DWORD kept = entry.attributes & ~FILE_ATTRIBUTE_READONLY;
        basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition))
        return ::GetLastError();
    return 0;
}

LONGLONG file_id_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return -1;
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) |
                                 info.nFileIndexLow);
}

Error changed_meanwhile() {
    return Error::with_message(ErrorKind::Other,
                               "left alone: it was replaced or moved while being removed");
}

DWORD describe(HANDLE handle, Entry& entry) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return ::GetLastError();
    entry = {info.FileAttributes, info.ReparseTag};
    return 0;
}

Error link_left_alone() {
    return Error::with_message(ErrorKind::Unsupported,
                               "left alone: a link that cannot be removed without reaching what "
                               "it points at");
}

// Empties and deletes the folder open as `top`, depth first, every entry reached from the handle
// of its folder. The open folders are kept on a list rather than the stack, so no depth a tool
// may build overflows it.
void remove_folder(Handle top, const Entry& top_entry, const fs::path& path,
                   const std::function<void(const fs::path&)>& after_listing, Failures& failures) {
    struct Level {
        Handle folder;
        Entry entry;
        std::vector<Listed> pending;  // entries still to remove
    };
    std::vector<std::wstring> names;  // below the top, down to the current folder
    std::vector<Level> levels;
    auto listed = [&](Level& level) {
        if (const DWORD code = list_folder(level.folder.get(), level.pending))
            add_unless_gone(failures, names, {}, code);
        if (after_listing) {
            fs::path folder = path;
            for (const std::wstring& name : names)
                folder /= name;
            after_listing(folder);
        }
    };
    levels.push_back({std::move(top), top_entry, {}});
    listed(levels.back());
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.pending.empty()) {
            if (const DWORD code = delete_open(level.folder.get(), level.entry))
                add_unless_gone(failures, names, {}, code);
            levels.pop_back();
            if (!names.empty() && !levels.empty())
                names.pop_back();
            continue;
        }
        const Listed listed_entry = std::move(level.pending.back());
        level.pending.pop_back();
        const std::wstring& name = listed_entry.name;
        // Wine shows a Unix symbolic link to a directory as a reparse point without a tag, and
        // opens or deletes its target instead; such an entry is left alone, and with it the
        // folders around it.
        if (listed_entry.entry.is_link() && listed_entry.entry.reparse_tag == 0) {
            failures.add(names, name, link_left_alone());
            continue;
        }
        Handle opened;
        Entry entry;
        if (const DWORD code = open_entry(level.folder.get(), name, opened)) {
            add_unless_gone(failures, names, name, code);
            continue;
        }
        if (const DWORD code = describe(opened.get(), entry)) {
            add_unless_gone(failures, names, name, code);
            continue;
        }
        if (entry.is_link() && entry.reparse_tag == 0) {
            failures.add(names, name, link_left_alone());
            continue;
        }
        // What was opened must be what was listed: Windows opens a link swapped in meanwhile as
        // the link itself, but Wine follows a Unix one.
        if (entry.is_directory() && !entry.is_link() &&
            (listed_entry.entry.is_link() || file_id_of(opened.get()) != listed_entry.file_id)) {
            failures.add(names, name, changed_meanwhile());
            continue;
        }
        if (!entry.is_directory() || entry.is_link()) {
            if (const DWORD code = delete_open(opened.get(), entry))
                add_unless_gone(failures, names, name, code);
            continue;
        }
        names.push_back(name);
        levels.push_back({std::move(opened), entry, {}});
        listed(levels.back());
    }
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

std::string temp_base_variable() {
    // The length it needs, its terminating null counted: 0 when unset, 1 when empty.
    return ::GetEnvironmentVariableW(L"TMP", nullptr, 0) > 1 ? "TMP" : "TEMP";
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

bool is_out_of_descriptors(const Error& error) {
    return error.os_code() == static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
}

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                              sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
        return std::nullopt;
    return value;
}

Result<void> remove_tree(const std::filesystem::path& path,
                         const std::function<void(const std::filesystem::path&)>& after_listing) {
    // The tree itself is opened as it is, a link included, and everything below from there.
    Handle top(::CreateFileW(path.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!top.is_open()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return {};
        return Error::at_path(path, Error::os(static_cast<int>(code)));
    }
    Failures failures(path);
    Entry entry;
    if (const DWORD code = describe(top.get(), entry)) {
        add_unless_gone(failures, {}, {}, code);
    } else if (entry.is_link() && entry.reparse_tag == 0) {
        failures.add({}, {}, link_left_alone());
    } else if (!entry.is_directory() || entry.is_link()) {
        if (const DWORD code = delete_open(top.get(), entry))
            add_unless_gone(failures, {}, {}, code);
    } else {
        remove_folder(std::move(top), entry, path, after_listing, failures);
    }
    return std::move(failures).result();
}

Result<void> remove_tree(const std::filesystem::path& path) {
    return remove_tree(path, nullptr);
}

}  // namespace intake::tempdir::platform
