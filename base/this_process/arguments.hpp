#pragma once

// The process's command line as UTF-8 words. One implementation per platform
// (arguments.posix.cpp, arguments.windows.cpp).

#include <string>
#include <vector>

namespace intake::this_process {

// The arguments after the program name. On POSIX these are argv[1..] as given; Windows reads
// the UTF-16 command line instead of the narrow argv.
std::vector<std::string> arguments_from_command_line(int argc, char** argv);

}  // namespace intake::this_process
