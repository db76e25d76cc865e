#include <array>

#include "checks/checks.hpp"

namespace intake::checks {
namespace {

template <void (*Body)()>
runner::CheckEntry integration_check(std::string_view name,
                                     const runner::SourcePosition& position) {
    return runner::CheckEntry{
        .name = name,
        .ignored = false,
        .ignore_reason = std::nullopt,
        .position = position,
        .should_fail = false,
        .expected_text = std::nullopt,
        .kind = runner::CheckKind::Integration,
        .run = &runner::check_wrapper<Body>,
    };
}

}  // namespace

std::span<const runner::CheckEntry> check_table() {
    // Sorted by name, not by where the checks are defined.
    static const std::array<runner::CheckEntry, 3> table = {
        integration_check<&message_file_body_accepted>("message_file_body_accepted",
                                                       message_file_body_accepted_position),
        integration_check<&positional_mangled_body_rejected>(
            "positional_mangled_body_rejected", positional_mangled_body_rejected_position),
        integration_check<&stdin_body_accepted>("stdin_body_accepted",
                                                stdin_body_accepted_position),
    };
    return table;
}

}  // namespace intake::checks
