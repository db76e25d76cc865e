#include "checks/start_hint.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "text/debug_quote.hpp"
#include "text/path_text.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

bool has_extension(const fs::path& file, std::wstring_view wanted) {
    std::wstring extension = file.extension().native();
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return extension == wanted;
}

bool is_windows_program(const fs::path& file) {
    std::array<char, 2> start{};
    std::ifstream in(file, std::ios::binary);
    in.read(start.data(), start.size());
    return in.gcount() == 2 && start[0] == 'M' && start[1] == 'Z';
}

}  // namespace

std::string start_hint(std::string_view program, const Error&, std::string_view wrapper_variable) {
    const fs::path file = text::path_from_utf8(program);
    std::error_code ignored;
    if (!file.has_parent_path() || !fs::is_regular_file(file, ignored))
        return {};
    const std::string shown = text::debug_quoted(program);
    const std::string set = "set " + std::string(wrapper_variable) + "=";
    // The settings that start each kind of script, split at single spaces into the program and
    // the arguments that come before the script's path.
    if (has_extension(file, L".cmd") || has_extension(file, L".bat"))
        return shown + " is a batch file, which is only started through cmd.exe: " + set + "cmd /c";
    if (has_extension(file, L".py"))
        return shown + " is a Python script: " + set + "py (the Python launcher)";
    if (has_extension(file, L".ps1"))
        return shown + " is a PowerShell script: " + set +
               "powershell -NoProfile -ExecutionPolicy Bypass -File";
    if (!is_windows_program(file))
        return shown + " is not a Windows program: name the program that runs it in " +
               std::string(wrapper_variable);
    return {};
}

}  // namespace intake::checks
