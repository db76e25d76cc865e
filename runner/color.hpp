#pragma once

// Whether the human report is coloured.

#include <optional>
#include <string>

#include "runner/options.hpp"

namespace intake::runner {

struct ColorEnvironment {
    std::optional<std::string> no_color;        // NO_COLOR
    std::optional<std::string> clicolor_force;  // CLICOLOR_FORCE
    std::optional<std::string> term;            // TERM
    bool stdout_is_terminal = false;
};

// --color always or never decides alone. With auto: NO_COLOR set and not empty, no colour; else
// CLICOLOR_FORCE set to anything but "" and "0", colour; else colour when standard output is a
// terminal whose TERM is not "dumb".
bool use_color(ColorChoice choice, const ColorEnvironment& environment);

}  // namespace intake::runner
