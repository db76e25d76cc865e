#pragma once

#include <string>

#include "process/command.hpp"

namespace intake::process::testing {

// The test child (test_child.<platform>.cpp) in the given mode.
inline Command child_command(std::string mode) {
    return Command(INTAKE_TEST_CHILD).arg(std::move(mode));
}

}  // namespace intake::process::testing
