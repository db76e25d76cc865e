#pragma once

// What command.cpp and the platform halves of Command (command.<platform>.cpp) share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace intake::process {
class Command;
}

namespace intake::process::platform {

// Why the command cannot be started on any system, if it cannot: a NUL byte in the program, an
// argument or an override, or an override name that is empty or contains '='.
std::optional<Error> invalid_command(const Command& command);

// Whether the name can be looked up as one variable: not empty, no '=' and no NUL. getenv would
// read "A=B" as the variable A with a value starting "B=", and Windows' hidden "=C:" variables
// are not for reading by name.
bool is_plain_name(std::string_view name);

// The usual name of a signal number ("SIGSEGV"), or "" when it has none here.
std::string_view signal_name(int signal);

using Variables = std::vector<std::pair<std::string, std::string>>;

// The child's environment: the inherited variables in their order, each one that an override
// names replaced in place by the override's value, then the overrides naming no inherited
// variable, in the order first given. The last override of a name wins, and every name appears
// once. `same_name` decides whether two names are the same variable.
Variables merge_environment(const Variables& inherited, const Variables& overrides,
                            bool (*same_name)(std::string_view, std::string_view));

}  // namespace intake::process::platform
