#include "checks/lookup_hint.hpp"

#include "runner/shell_command.hpp"

namespace intake::checks {

std::string path_setting_examples(std::string_view variable, std::string_view name) {
    const std::string assign = std::string(variable) + "=";
    return assign + runner::shell_quoted("./node_modules/.bin/" + std::string(name)) + " or " +
           assign + "\"$(command -v " + runner::shell_quoted(name) + ")\"";
}

}  // namespace intake::checks
