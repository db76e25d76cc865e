#include "this_process/broken_pipes.hpp"

namespace intake::this_process {

Result<void> survive_broken_pipes() {
    // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with
    // ERROR_NO_DATA (or ERROR_BROKEN_PIPE), which the writer reports as it should.
    return {};
}

bool standard_output_reader_gone() {
    // The C library reports a write to a pipe without a reader as EPIPE, which the caller
    // recognises; nothing more is learnt here.
    return false;
}

}  // namespace intake::this_process
