#pragma once

// This process's own environment and executable, read, never changed. Text is UTF-8 on
// every platform. One implementation per platform.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::this_process {

// Whether the name can be looked up as one variable: not empty, no '=' and no NUL. getenv would
// read "A=B" as the variable A with a value starting "B=", and Windows' hidden "=C:" variables
// are not for reading by name.
inline bool is_plain_variable_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The variable's value; nullopt when unset. On Windows a value that is not valid UTF-16 is
// converted lossily.
std::optional<std::string> get_env(std::string_view name);

// Every variable as name and value, in the order the system lists them.
std::vector<std::pair<std::string, std::string>> environment_snapshot();

// Whether the variable's value is valid text (UTF-8 on POSIX, UTF-16 on Windows).
bool env_value_is_text(std::string_view name);

// The absolute path of the running executable.
Result<std::filesystem::path> current_executable();

// "" on POSIX, ".exe" on Windows.
std::string_view executable_suffix();

}  // namespace intake::this_process
