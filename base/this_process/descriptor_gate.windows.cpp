#include "base/this_process/descriptor_gate.hpp"

namespace intake::this_process::platform {

// Handles have no per-process limit worth counting.
int descriptors_left() {
    return -1;
}

}  // namespace intake::this_process::platform
