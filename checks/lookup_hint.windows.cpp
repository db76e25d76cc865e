#include "checks/lookup_hint.hpp"

#include "runner/shell_command.hpp"

namespace intake::checks {

// Git Bash hands a Windows program a POSIX path it has not converted, so the path found on
// PATH goes through cygpath -m first.
std::string path_setting_examples(std::string_view variable, std::string_view name) {
    const std::string assign = std::string(variable) + "=";
    std::string file(name);
    if (file.find('.') == std::string::npos)
        file += ".exe";
    return assign + runner::shell_quoted("./build/" + file) + " or, in Git Bash, " + assign +
           "\"$(cygpath -m \"$(command -v " + runner::shell_quoted(name) + ")\")\"";
}

}  // namespace intake::checks
