// A body read from the file named with --message-file must be accepted.

#include "checks/check_definition.hpp"
#include "checks/isolated_home.hpp"
#include "checks/outcome.hpp"
#include "checks/tool_command.hpp"
#include "files/file_ops.hpp"
#include "text/path_text.hpp"

namespace intake::checks {

using runner::expect;
using runner::fail;
using runner::unwrap;

INTAKE_CHECK(message_file_body_accepted) {
    const IsolatedHome home = IsolatedHome::create();
    const std::filesystem::path message_file = home.path() / "msg.txt";
    // Written before tool_command lays out its own files in the home.
    unwrap(files::write_file(message_file, "reminder from file\n"));
    process::RunOutcome outcome =
        expect(runner::run_recorded(tool_command(home.path())
                                        .args({"new-alarm", "test-id", "+1h", "--message-file"})
                                        .arg(text::path_to_utf8(message_file))
                                        .watch_for(std::string(kScheduledMarker))),
               kSpawnJex);
    const std::string stderr_text = stderr_text_of(outcome);
    if (!outcome.status.success()) {
        fail("expected success; status=" + outcome.status.debug() + " stderr=" + stderr_text);
    }
    if (!outcome.stderr_summary.saw(kScheduledMarker)) {
        fail("expected scheduled status; stderr=" + stderr_text);
    }
}

}  // namespace intake::checks
