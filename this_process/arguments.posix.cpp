#include "process/arguments.hpp"

namespace intake::process {

std::vector<std::string> arguments_from_command_line(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace intake::process
