#include "runner/host.hpp"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "text/utf16.hpp"

namespace intake::runner {

bool stdout_is_terminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size) || size == 0)
        return "localhost";
    return text::wide_to_utf8(std::wstring_view(name, size));
}

bool repeat_commands_for_git_bash() {
    return true;
}

}  // namespace intake::runner
