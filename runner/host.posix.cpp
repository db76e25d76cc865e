#include "runner/host.hpp"

#include <unistd.h>

#include <array>

namespace intake::runner {

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "localhost";
    return std::string(name.data());
}

bool repeat_commands_for_git_bash() {
    return false;
}

}  // namespace intake::runner
