#include "runner/color.hpp"

namespace intake::runner {

namespace {

bool set_and_not_empty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

bool use_color(ColorChoice choice, const ColorEnvironment& environment) {
    // A choice made on the command line is the user's last word; the variables only steer auto.
    if (choice != ColorChoice::Auto)
        return choice == ColorChoice::Always;
    if (set_and_not_empty(environment.no_color))
        return false;
    if (set_and_not_empty(environment.clicolor_force) && *environment.clicolor_force != "0")
        return true;
    return environment.stdout_is_terminal && environment.term != "dumb";
}

}  // namespace intake::runner
