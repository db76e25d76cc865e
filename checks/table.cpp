#include "checks/checks.hpp"
#include "runner/registry.hpp"

namespace intake::checks {

std::span<const runner::CheckEntry> check_table() {
    return runner::registered_checks();
}

}  // namespace intake::checks
