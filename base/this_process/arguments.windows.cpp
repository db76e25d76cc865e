#include "base/this_process/arguments.hpp"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "base/text/utf16.hpp"

namespace intake::this_process {

std::vector<std::string> arguments_from_command_line(int argc, char** argv) {
    // The narrow argv went through the ANSI code page, which loses every character outside it;
    // the UTF-16 command line has them all.
    int count = 0;
    LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) {
        // Out of memory, in practice: the narrow words are better than none.
        for (int i = 1; i < argc && argv[i] != nullptr; ++i)
            arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i)
        arguments.push_back(text::wide_to_utf8(words[i]));
    ::LocalFree(words);
    return arguments;
}

}  // namespace intake::this_process
