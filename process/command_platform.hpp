#pragma once

// What command.cpp and the platform halves of a run (command.<platform>.cpp) share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::process {
struct RunDescription;
}

namespace intake::process::platform {

// Whether two names are one variable: exactly equal on POSIX, equal by the system's
// case-insensitive rule on Windows. One implementation per platform.
bool same_variable_name(std::string_view a, std::string_view b);

// The usual name of a signal number ("SIGSEGV"), or "" when it has none here.
std::string_view signal_name(int signal);

using Variables = std::vector<std::pair<std::string, std::string>>;

// The child's environment: the inherited variables in their order, each one that an override
// names replaced in place by the override's value, then the overrides naming no inherited
// variable, in the order first given. The last override of a name wins, and every name appears
// once. `same_name` decides whether two names are the same variable.
Variables merge_environment(const Variables& inherited, const Variables& overrides,
                            bool (*same_name)(std::string_view, std::string_view));

// What every start prepares alike: the child's environment, and its PATH for the program lookup.
struct StartEnvironment {
    Variables variables;
    std::optional<std::string> path;
};

// The suite's environment read afresh now, merged with the description's overrides; or why
// the program cannot be started on any system: a NUL byte in the program, an argument or an
// override, or an override name that is empty or contains '='.
Result<StartEnvironment> prepare_start(const RunDescription& description);

}  // namespace intake::process::platform
