#pragma once

// What command.cpp and the platform halves of Command (command.<platform>.cpp) share.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace intake::process::platform {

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
