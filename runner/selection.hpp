#pragma once

// Which entries of the table a run selects, and which of those run.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "runner/check.hpp"
#include "runner/options.hpp"

namespace intake::runner {

struct SelectedCheck {
    std::size_t index;  // position in the table
    bool runs;          // false: marked ignored and not asked for
};

struct Selection {
    std::vector<SelectedCheck> checks;  // table order
    std::size_t to_run = 0;
    std::size_t ignored = 0;
    std::size_t filtered_out = 0;
};

// Byte-for-byte: a substring match, or with `exact` a whole-name match.
bool name_matches(std::string_view name, std::string_view filter, bool exact);

// An entry is selected when some filter matches it (or there are none), no --skip matches it,
// and --ignored is not given or it is marked ignored.
Selection select_checks(std::span<const CheckEntry> table, const RunnerOptions& options);

}  // namespace intake::runner
