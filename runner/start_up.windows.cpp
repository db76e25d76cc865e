/*
 * Both functions succeed at once, as there is nothing to repair.
 */
#include "runner/start_up.hpp"

namespace intake::runner {

Result<void> fill_closed_standard_streams() {
    return {};
}

Result<void> restore_child_exit_reports() {
    return {};
}

}  // namespace intake::runner
