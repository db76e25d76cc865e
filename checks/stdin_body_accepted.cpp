// A body piped on standard input must be accepted.

#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/outcome.hpp"
#include "checks/tool_command.hpp"

namespace intake::checks {

using runner::expect;
using runner::fail;
using runner::unwrap;

INTAKE_CHECK(stdin_body_accepted) {
    const IsolatedHome home = IsolatedHome::create();
    process::RunOutcome outcome =
        expect(runner::run_recorded(tool_command(home.path())
                                        .args({"new-alarm", "test-id", "+1h"})
                                        .stdin_text("stdin reminder body")
                                        .watch_for(std::string(kScheduledMarker))),
               kSpawnJex);
    const std::string stderr_text = stderr_text_of(outcome);
    const std::string stdout_text = stdout_text_of(outcome);
    if (!outcome.status.success()) {
        fail("expected success; status=" + outcome.status.debug() + " stdout=" + stdout_text +
             " stderr=" + stderr_text);
    }
    if (!outcome.stderr_summary.saw(kScheduledMarker)) {
        fail("expected scheduled status; stderr=" + stderr_text);
    }
}

}  // namespace intake::checks
