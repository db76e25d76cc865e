#pragma once

// Which entries of the table a run selects.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "runner/check.hpp"
#include "runner/options.hpp"

namespace intake::runner {

struct Selection {
    std::vector<std::size_t> checks;  // positions in the table, in table order
    std::size_t filtered_out = 0;
};

// Byte-for-byte: a substring match, or with `exact` a whole-name match.
bool name_matches(std::string_view name, std::string_view filter, bool exact);

// An entry is selected when some filter matches it (or there are none) and no --skip matches it.
Selection select_checks(std::span<const CheckEntry> table, const RunnerOptions& options);

}  // namespace intake::runner
