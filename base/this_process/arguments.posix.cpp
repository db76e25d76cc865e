/*
 * Copies the words after argv[0] unchanged, stopping at argc or a null entry, whichever comes
 * first.
 */
#include "base/this_process/arguments.hpp"

namespace intake::this_process {

std::vector<std::string> arguments_from_command_line(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace intake::this_process
