#include "runner/registry.hpp"

#include <algorithm>
#include <vector>

namespace intake::runner {

namespace {

// A function's static, so it exists before the first registration whatever the order in which
// the files' initialisers run.
std::vector<CheckEntry>& registry() {
    static std::vector<CheckEntry> entries;
    return entries;
}

}  // namespace

CheckRegistration::CheckRegistration(std::string_view name, void (*run)(),
                                     std::source_location where, unsigned name_offset) {
    const unsigned start = where.column() + name_offset;
    registry().push_back(CheckEntry{
        .name = name,
        .position = {where.file_name(), where.line(), start, where.line(),
                     start + static_cast<unsigned>(name.size())},
        .kind = CheckKind::Integration,
        .run = run,
    });
}

std::span<const CheckEntry> registered_checks() {
    // Sorted on first use: by then every file has registered its checks.
    static const std::vector<CheckEntry> sorted = [] {
        std::vector<CheckEntry> entries = registry();
        std::sort(entries.begin(), entries.end(),
                  [](const CheckEntry& a, const CheckEntry& b) { return a.name < b.name; });
        return entries;
    }();
    return sorted;
}

}  // namespace intake::runner
