// A positional body that Git Bash's MSYS path conversion already turned into a Windows path
// ("/gsd-plan-phase 19" became "C:/Program Files/Git/gsd-plan-phase 19") must be refused with a
// diagnostic.

#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/outcome.hpp"
#include "checks/tool_command.hpp"

namespace intake::checks {

using runner::expect;
using runner::fail;
using runner::unwrap;

INTAKE_CHECK(positional_mangled_body_rejected) {
    const IsolatedHome home = IsolatedHome::create();
    process::RunOutcome outcome =
        expect(runner::run_recorded(tool_command(home.path())
                                        .args({"new-alarm", "test-id", "+1h", "--",
                                               "C:/Program Files/Git/gsd-plan-phase 19"})
                                        .watch_for(std::string(kMangledWord))
                                        .watch_for(std::string(kInvalidWord))),
               kSpawnJex);
    const std::string stderr_text = stderr_text_of(outcome);
    if (outcome.status.success()) {
        fail("expected non-zero exit; stderr=" + stderr_text);
    }
    // Sought over the whole stream as it came in, also past what was kept of it.
    if (!outcome.stderr_summary.saw(kMangledWord) && !outcome.stderr_summary.saw(kInvalidWord)) {
        fail("expected rejection diagnostic; stderr=" + stderr_text);
    }
}

}  // namespace intake::checks
