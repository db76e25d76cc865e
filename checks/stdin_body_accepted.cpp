// A body piped on standard input must be accepted.

#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/run_tool.hpp"
#include "checks/tool_command.hpp"

namespace intake::checks {

using runner::fail;

INTAKE_CHECK(stdin_body_accepted) {
    const IsolatedHome home = IsolatedHome::create();
    const JudgedRun run =
        run_tool(tool_command(home.path()), {.arguments = {"new-alarm", "test-id", "+1h"},
                                             .stdin_text = "stdin reminder body",
                                             .markers = {std::string(kScheduledMarker)}});
    if (!run.status.success()) {
        fail("expected success; status=" + run.status.debug() + " stdout=" + run.stdout_text +
             " stderr=" + run.stderr_text);
    }
    if (!run.stderr_summary.saw(kScheduledMarker))
        fail_without_markers("expected scheduled status; stderr=" + run.stderr_text, run,
                             {kScheduledMarker});
    expect_nothing_left_running(run);
}

}  // namespace intake::checks
