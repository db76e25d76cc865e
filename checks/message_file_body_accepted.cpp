// A body read from the file named with --message-file must be accepted.

#include "base/text/path_text.hpp"
#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/run_tool.hpp"
#include "checks/tool_command.hpp"

namespace intake::checks {

using runner::fail;
using runner::unwrap;

INTAKE_CHECK(message_file_body_accepted) {
    const IsolatedHome home = IsolatedHome::create();
    const std::filesystem::path message_file = home.path() / "msg.txt";
    // Written before tool_command lays out its own files in the home.
    unwrap(write_home_file(message_file, "reminder from file\n"));
    const JudgedRun run = run_tool(tool_command(home.path()),
                                   {.arguments = {"new-alarm", "test-id", "+1h", "--message-file",
                                                  text::path_to_utf8(message_file)},
                                    .markers = {std::string(kScheduledMarker)}});
    if (!run.status.success()) {
        fail("expected success; status=" + run.status.debug() + " stderr=" + run.stderr_text);
    }
    if (!run.stderr_summary.saw(kScheduledMarker))
        fail_without_markers("expected scheduled status; stderr=" + run.stderr_text, run,
                             {kScheduledMarker});
    expect_nothing_left_running(run);
}

}  // namespace intake::checks
