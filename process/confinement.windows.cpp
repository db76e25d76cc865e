#include "process/confinement.hpp"

namespace intake::process {

Result<void> runs_can_be_confined() {
    return Error::custom(ErrorKind::Unsupported,
                         "--confine is not available on Windows: it confines each run with "
                         "Linux's Landlock");
}

}  // namespace intake::process
