#include "base/this_process/environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/text/lossy_utf8.hpp"

extern char** environ;

namespace intake::this_process {

std::optional<std::string> get_env(std::string_view name) {
    if (!is_plain_variable_name(name))
        return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::pair<std::string, std::string>> environment_snapshot() {
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name ends at the first '=' after its first character; an entry without one is not
        // a variable.
        const std::size_t equals = text.find('=', 1);
        if (equals == std::string_view::npos)
            continue;
        variables.emplace_back(std::string(text.substr(0, equals)),
                               std::string(text.substr(equals + 1)));
    }
    return variables;
}

bool env_value_is_text(std::string_view name) {
    const std::optional<std::string> value = get_env(name);
    return value && text::is_valid_utf8(*value);
}

Result<std::filesystem::path> current_executable() {
    // readlink neither terminates the text nor says whether it was cut short, so the buffer
    // grows until the answer is shorter than the room given.
    std::vector<char> buffer(256);
    while (true) {
        ssize_t length;
        do {
            length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        } while (length < 0 && errno == EINTR);
        if (length < 0)
            return Error::last_os();
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(
                std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view executable_suffix() {
    return "";
}

}  // namespace intake::this_process
