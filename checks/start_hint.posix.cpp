#include "checks/start_hint.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "text/debug_quote.hpp"
#include "text/path_text.hpp"
#include "this_process/descriptor_gate.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

// The start of the file, enough for an interpreter line.
std::string first_bytes(const fs::path& file) {
    // Read while the other checks' runs may be short of descriptors.
    const this_process::DescriptorUse use;
    std::array<char, 256> buffer{};
    std::ifstream in(file, std::ios::binary);
    in.read(buffer.data(), buffer.size());
    return std::string(buffer.data(), static_cast<std::size_t>(in.gcount()));
}

// The interpreter a "#!" line names: the first word after "#!", up to a space, a tab or '\n'
// (a '\r' stays part of it, as the system reads it).
std::string interpreter_of(std::string_view start) {
    std::string_view line = start.substr(2, start.find('\n') - 2);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return std::string(line.substr(0, line.find_first_of(" \t")));
}

bool is_binary_program(std::string_view start) {
    return start.starts_with(
               "\x7f"
               "ELF") ||
           start.starts_with("MZ");
}

bool has_execute_permission(const fs::path& file) {
    std::error_code error;
    const fs::perms perms = fs::status(file, error).permissions();
    return !error && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                               fs::perms::others_exec)) != fs::perms::none;
}

}  // namespace

std::string start_hint(std::string_view program, const Error& error,
                       std::string_view wrapper_variable) {
    const fs::path file = text::path_from_utf8(program);
    std::error_code ignored;
    if (!file.has_parent_path() || !fs::is_regular_file(file, ignored))
        return {};
    const std::string shown = text::debug_quoted(program);
    // The system refuses a file without execute permission before it looks inside.
    if (error.kind() == ErrorKind::PermissionDenied && !has_execute_permission(file))
        return shown + " is not executable: give it execute permission (chmod +x)";
    const std::string start = first_bytes(file);
    if (start.starts_with("#!")) {
        const std::string interpreter = interpreter_of(start);
        if (interpreter.ends_with('\r')) {
            return "the #! line of " + shown + " names the interpreter " +
                   text::debug_quoted(interpreter) +
                   ", which ends in \\r: the file has CRLF line ends; give it LF line ends";
        }
        if (!interpreter.empty() && !fs::exists(text::path_from_utf8(interpreter), ignored)) {
            return "the #! line of " + shown + " names the interpreter " +
                   text::debug_quoted(interpreter) + ", which does not exist";
        }
    } else if (!is_binary_program(start)) {
        return shown + " has no #! line: a script needs one (e.g. #!/bin/sh), or run it through " +
               std::string(wrapper_variable);
    }
    return {};
}

}  // namespace intake::checks
