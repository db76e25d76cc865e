#include "runner/broken_pipe.hpp"

namespace intake::runner {

Result<void> survive_broken_pipes() {
    // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with
    // ERROR_NO_DATA (or ERROR_BROKEN_PIPE), which the stream reports as it should.
    return {};
}

}  // namespace intake::runner
