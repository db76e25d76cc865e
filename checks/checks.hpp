#pragma once

// The suite's checks. Each registers itself where it is defined (checks/check_definition.hpp).

#include <span>

#include "runner/check.hpp"

namespace intake::checks {

// The entries in ascending byte order of their names.
std::span<const runner::CheckEntry> check_table();

}  // namespace intake::checks
