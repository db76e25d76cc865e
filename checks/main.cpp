// intake-checks: verifies how jex takes in the body of a new alarm.

#include <iostream>
#include <string>

#include "checks/build_info.hpp"
#include "checks/checks.hpp"
#include "checks/run_time_limit.hpp"
#include "process/environment.hpp"
#include "runner/runner.hpp"
#include "text/path_text.hpp"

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
  INTAKE_JUNIT                  JUnit report file when --junit is not given
  INTAKE_RUN_TIMEOUT            seconds one run of jex may take (default 60, 0: no limit)
)";

// The tool a run checks, as a report's properties name it: INTAKE_BIN_jex, else jex beside us.
std::string tool_checked() {
    if (auto named = intake::process::get_env("INTAKE_BIN_jex"))
        return *named;
    if (auto self = intake::process::current_executable())
        return intake::text::path_to_utf8(self.value().parent_path() / "jex") +
               std::string(intake::process::executable_suffix());
    return "jex beside intake-checks";
}

}  // namespace

int main(int argc, char** argv) {
    // A bad run time limit would fail every check alike; refuse it before any check starts.
    if (auto limit = intake::checks::run_time_limit_from_environment(); !limit) {
        std::cerr << "intake-checks: error: " << limit.error().display() << '\n';
        return intake::runner::kExitFailure;
    }
    namespace build_info = intake::checks::build_info;
    const std::string version =
        std::string(build_info::kVersion) + " (" + std::string(build_info::kTargetTriple) + ")";
    return intake::runner::run_main(
        intake::checks::check_table(), argc, argv,
        {.program = "intake-checks",
         .epilog = kAbout,
         .version = version,
         .properties = {{"tool", tool_checked()}, {"version", std::string(build_info::kVersion)}}});
}
