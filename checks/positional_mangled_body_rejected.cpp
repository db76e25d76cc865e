// A positional body that Git Bash's MSYS path conversion already turned into a Windows path
// ("/gsd-plan-phase 19" became "C:/Program Files/Git/gsd-plan-phase 19") must be refused with a
// diagnostic.

#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/run_tool.hpp"
#include "checks/tool_command.hpp"

namespace intake::checks {

using runner::fail;

INTAKE_CHECK(positional_mangled_body_rejected) {
    const IsolatedHome home = IsolatedHome::create();
    const JudgedRun run =
        run_tool(tool_command(home.path()),
                 {.arguments = {"new-alarm", "test-id", "+1h", "--",
                                "C:/Program Files/Git/gsd-plan-phase 19"},
                  .markers = {std::string(kMangledWord), std::string(kInvalidWord)}});
    if (run.status.success()) {
        fail("expected non-zero exit; stderr=" + run.stderr_text);
    }
    // Sought over the whole stream as it came in, also past what was kept of it.
    if (!run.stderr_summary.saw(kMangledWord) && !run.stderr_summary.saw(kInvalidWord)) {
        fail_without_markers("expected rejection diagnostic; stderr=" + run.stderr_text, run,
                             {kMangledWord, kInvalidWord});
    }
    expect_nothing_left_running(run);
}

}  // namespace intake::checks
