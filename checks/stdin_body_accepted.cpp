// A body piped on standard input must be accepted.

#include "checks/check_definition.hpp"
#include "checks/checks.hpp"
#include "checks/outcome.hpp"
#include "checks/tool_command.hpp"
#include "tempdir/temp_dir.hpp"
#include "text/lossy_utf8.hpp"

namespace intake::checks {

using runner::expect;
using runner::fail;
using runner::unwrap;

INTAKE_CHECK(stdin_body_accepted) {
    const tempdir::TempDir home = unwrap(tempdir::TempDir::create());
    process::RunOutcome outcome = expect(tool_command(home.path())
                                             .args({"new-alarm", "test-id", "+1h"})
                                             .stdin_text("stdin reminder body")
                                             .run(),
                                         kSpawnJex);
    const std::string stderr_text = text::decode_lossy(std::move(outcome.stderr_bytes));
    const std::string stdout_text = text::decode_lossy(std::move(outcome.stdout_bytes));
    if (!outcome.status.success()) {
        fail("expected success; status=" + outcome.status.debug() + " stdout=" + stdout_text +
             " stderr=" + stderr_text);
    }
    if (!contains(stderr_text, kScheduledMarker)) {
        fail("expected scheduled status; stderr=" + stderr_text);
    }
}

}  // namespace intake::checks
