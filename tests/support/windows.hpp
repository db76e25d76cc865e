#pragma once

// What the Windows tests share: telling Wine from Windows, and making links.

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace intake::test {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The system's text for a number: Windows' own, or the shorter one Wine has instead.
inline const char* system_text(const char* windows, const char* wine) {
    return running_under_wine() ? wine : windows;
}

inline bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Makes a symbolic link; nullopt when it is there, else why not. Windows wants Developer Mode
// or a privilege for it, and Wine 8 answers success without making anything.
inline std::optional<std::string> make_symlink(const std::filesystem::path& link,
                                               const std::filesystem::path& target,
                                               bool directory) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
    if (!is_link(link))
        return std::string("CreateSymbolicLinkW answered success but made no link");
    return std::nullopt;
}

// Makes a junction (a mount point, which needs no privilege) at `link`, a new directory, to
// the absolute directory `target`; nullopt when it is there, else why not.
inline std::optional<std::string> make_junction(const std::filesystem::path& link,
                                                const std::filesystem::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return "CreateDirectoryW failed with error " + std::to_string(::GetLastError());
    const HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "CreateFileW failed with error " + std::to_string(::GetLastError());

    // The mount-point form of REPARSE_DATA_BUFFER (from the driver kit's ntifs.h): the NT
    // path, then an empty display name, each NUL-terminated.
    const std::wstring nt_path = L"\\??\\" + target.native();
    const std::size_t name_bytes = nt_path.size() * sizeof(wchar_t);
    const std::size_t path_buffer_bytes = name_bytes + 2 * sizeof(wchar_t);
    constexpr std::size_t kHeader = 8;      // tag, data length, reserved
    constexpr std::size_t kNameFields = 8;  // four offsets and lengths
    std::vector<unsigned char> buffer(kHeader + kNameFields + path_buffer_bytes, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto data_length = static_cast<WORD>(kNameFields + path_buffer_bytes);
    const WORD fields[4] = {0, static_cast<WORD>(name_bytes),
                            static_cast<WORD>(name_bytes + sizeof(wchar_t)), 0};
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, &data_length, sizeof data_length);
    std::memcpy(buffer.data() + kHeader, fields, sizeof fields);
    std::memcpy(buffer.data() + kHeader + kNameFields, nt_path.data(), name_bytes);

    DWORD returned = 0;
    const BOOL made =
        ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (!made) {
        ::RemoveDirectoryW(link.c_str());
        return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(code);
    }
    return std::nullopt;
}

// Under Wine, runs a command of the host's /bin/sh in `dir`: Wine starts Unix programs too. It
// cannot tell when one ends, though, so the command makes a marker directory last, and that is
// awaited, for up to 2 s. nullopt when it came, else why not.
inline std::optional<std::string> run_unix_shell(const std::filesystem::path& dir,
                                                 const std::wstring& command) {
    if (!running_under_wine())
        return std::string("Unix programs run under Wine only");
    const std::filesystem::path marker = dir / L".unix-command-done";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command_line = L"/bin/sh -c \"" + command + L" && mkdir .unix-command-done\"";
    if (!::CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.c_str(), &startup, &process))
        return "CreateProcessW failed with error " + std::to_string(::GetLastError());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    for (int waited_ms = 0; waited_ms < 2000; waited_ms += 10) {
        if (::RemoveDirectoryW(marker.c_str()))
            return std::nullopt;
        ::Sleep(10);
    }
    return "the command did not finish within 2 s: " + std::string(command.begin(), command.end());
}

// Under Wine only: makes a Unix symbolic link `name` in `dir` to `target`, a path relative to
// `dir`, with the host's ln.
inline std::optional<std::string> make_unix_symlink(const std::filesystem::path& dir,
                                                    const std::wstring& name,
                                                    const std::wstring& target) {
    return run_unix_shell(dir, L"ln -s '" + target + L"' '" + name + L"'");
}

// Under Wine only: removes Unix symbolic links in `dir` with the host's rm.
inline std::optional<std::string> remove_unix_symlinks(const std::filesystem::path& dir,
                                                       const std::vector<std::wstring>& names) {
    std::wstring command = L"rm -f";
    for (const std::wstring& name : names)
        command += L" '" + name + L"'";
    return run_unix_shell(dir, command);
}

// Removes the named Unix links at the end of the scope, however the test ends: nothing of
// Windows' can, and a directory holding one stays behind.
class UnixLinksRemover {
  public:
    UnixLinksRemover(std::filesystem::path dir, std::vector<std::wstring> names)
        : dir_(std::move(dir)), names_(std::move(names)) {}
    UnixLinksRemover(const UnixLinksRemover&) = delete;
    UnixLinksRemover& operator=(const UnixLinksRemover&) = delete;
    ~UnixLinksRemover() { remove_unix_symlinks(dir_, names_); }

  private:
    std::filesystem::path dir_;
    std::vector<std::wstring> names_;
};

}  // namespace intake::test
