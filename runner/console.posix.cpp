#include "runner/console.hpp"

namespace intake::runner {

Result<void> write_standard_streams_unchanged() {
    // POSIX streams never translate line ends.
    return {};
}

}  // namespace intake::runner
