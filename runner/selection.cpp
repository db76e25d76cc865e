/*
 * Turns the command line's filters and skips into a list of table positions. One pass over the
 * table asks name_matches() about each name, and an entry ends up either in the list or in the
 * filtered-out count.
 */
#include "runner/selection.hpp"

#include <algorithm>

namespace intake::runner {

bool name_matches(std::string_view name, std::string_view filter, bool exact) {
    // An empty filter is found in every name as a substring, but with `exact` it equals only an
    // empty name.
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

Selection select_checks(std::span<const CheckEntry> table, const RunnerOptions& options) {
    auto matches_any = [&](std::string_view name, const std::vector<std::string>& filters) {
        return std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
            return name_matches(name, filter, options.exact);
        });
    };

    Selection selection;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const std::string_view name = table[index].name;
        if ((options.filters.empty() || matches_any(name, options.filters)) &&
            !matches_any(name, options.skips)) {
            selection.checks.push_back(index);
        } else {
            ++selection.filtered_out;
        }
    }
    return selection;
}

}  // namespace intake::runner
