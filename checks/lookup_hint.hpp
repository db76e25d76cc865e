#pragma once

// How this platform's users set the tool variable to a path, for the lookup's hints: the shell
// they use and where a jex they installed usually is.

#include <string>
#include <string_view>

namespace intake::checks {

// Settings of `variable` that name a file for the bare name `name`, each pasteable into this
// platform's shell: "INTAKE_BIN_jex=./node_modules/.bin/jex or INTAKE_BIN_jex="$(command -v
// jex)"" on POSIX, the Git Bash form with cygpath -m on Windows.
std::string path_setting_examples(std::string_view variable, std::string_view name);

}  // namespace intake::checks
