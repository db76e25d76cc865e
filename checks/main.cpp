// intake-checks: verifies how jex takes in the body of a new alarm.

#include <iostream>

#include "checks/checks.hpp"
#include "checks/run_time_limit.hpp"
#include "runner/console.hpp"
#include "runner/runner.hpp"

namespace {

constexpr std::string_view kAbout = R"(
checks (each runs `jex new-alarm test-id +1h` once, in a fresh isolated home):
  message_file_body_accepted        a body read with --message-file is accepted
  positional_mangled_body_rejected  a body that MSYS path conversion mangled into
                                    "C:/Program Files/Git/gsd-plan-phase 19" is refused
  stdin_body_accepted               a body piped on standard input is accepted

environment:
  INTAKE_BIN_jex                the jex to check (default: the jex beside intake-checks)
  INTAKE_TARGET_<TRIPLE>_RUNNER a command to run jex under, split at spaces (e.g. wine)
  INTAKE_THREADS                threads when --threads is not given
  INTAKE_RUN_TIMEOUT            seconds one run of jex may take (default 60, 0: no limit)
)";

}  // namespace

int main(int argc, char** argv) {
    // Before the first line is written, so that it ends in "\n" as the report's lines do; a
    // failure is reported by run_main(), which asks again.
    (void)intake::runner::write_standard_streams_unchanged();
    // A bad run time limit would fail every check alike; refuse it before any check starts.
    if (auto limit = intake::checks::run_time_limit_from_environment(); !limit) {
        std::cerr << "intake-checks: error: " << limit.error().display() << '\n';
        return intake::runner::kExitFailure;
    }
    return intake::runner::run_main(intake::checks::check_table(), argc, argv,
                                    {.program = "intake-checks", .epilog = kAbout});
}
