#pragma once

// The program's check table, filled by the checks themselves: each check's file registers it
// while the program starts (INTAKE_CHECK in checks/check_definition.hpp), so adding a check
// means adding its file and nothing else.

#include <source_location>
#include <span>
#include <string_view>

#include "runner/check.hpp"

namespace intake::runner {

// Registers an integration check during static initialisation. `where` is where the
// registering macro stands; `name_offset` is how many columns after it the name begins.
class CheckRegistration {
  public:
    CheckRegistration(std::string_view name, void (*run)(), std::source_location where,
                      unsigned name_offset);
};

// Every registered check, in ascending byte order of the names. Call it only once static
// initialisation is over (from main or later).
std::span<const CheckEntry> registered_checks();

}  // namespace intake::runner
