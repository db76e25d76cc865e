#pragma once

// The manual page and the shell completions, made of the option table (runner/options.hpp) and
// what the program tells of itself (ProgramHelp::manual), so that they say what --help says.

#include <string>

#include "runner/options.hpp"
#include "runner/runner.hpp"

namespace intake::runner {

// The text --generate prints: a roff manual page (man(7) macros) or a completion script that
// the shell loads as it is (bash: `source`, zsh: a `_program` file on fpath, fish: a file in
// its completions folder, PowerShell: dot-sourced).
std::string generated_text(Generated what, const ProgramHelp& help);

}  // namespace intake::runner
