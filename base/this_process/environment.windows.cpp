#include "base/this_process/environment.hpp"

#include <windows.h>

#include <vector>

#include "base/text/utf16.hpp"

namespace intake::this_process {
namespace {

// The value as the system holds it, UTF-16 that may be ill-formed.
std::optional<std::wstring> raw_value(std::string_view name) {
    if (!is_plain_variable_name(name))
        return std::nullopt;
    const std::wstring wide_name = text::utf8_to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // An empty value and an unset variable both answer 0; only the error tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_SUCCESS)
                return std::wstring();
            return std::nullopt;
        }
        // Too short a buffer: the answer is the size needed, terminator included.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

std::u16string_view as_utf16(const std::wstring& wide) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    const std::optional<std::wstring> value = raw_value(name);
    if (!value)
        return std::nullopt;
    return text::wide_to_utf8(*value);
}

std::vector<std::pair<std::string, std::string>> environment_snapshot() {
    std::vector<std::pair<std::string, std::string>> variables;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr)
        return variables;
    // "NAME=value\0NAME=value\0...\0": an empty entry ends the block.
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        // Entries such as "=C:=C:\work" keep the current directory of each drive; they are not
        // variables.
        if (text.front() == L'=')
            continue;
        const std::size_t equals = text.find(L'=');
        if (equals == std::wstring_view::npos)
            continue;
        variables.emplace_back(text::wide_to_utf8(text.substr(0, equals)),
                               text::wide_to_utf8(text.substr(equals + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return variables;
}

bool env_value_is_text(std::string_view name) {
    const std::optional<std::wstring> value = raw_value(name);
    return value && text::is_valid_utf16(as_utf16(*value));
}

Result<std::filesystem::path> current_executable() {
    // The answer is cut short, without saying so but by filling the buffer, when it is too long.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return Error::last_os();
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view executable_suffix() {
    return ".exe";
}

}  // namespace intake::this_process
