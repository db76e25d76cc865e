// intake-checks: verifies how jex takes in the body of a new alarm.

#include <iostream>
#include <string>

#include "checks/build_info.hpp"
#include "checks/tool_lookup.hpp"
#include "process/command.hpp"
#include "runner/host.hpp"
#include "runner/registry.hpp"
#include "runner/runner.hpp"

namespace {

constexpr std::string_view kAbout = R"(
checks (each runs `jex new-alarm test-id +1h` once, in a fresh isolated home), and what
each wants back from jex:
  message_file_body_accepted        a body read with --message-file <home>/msg.txt is
                                    accepted: exit code 0 and NEW-ALARM-SCHEDULED on stderr
  positional_mangled_body_rejected  a body that MSYS path conversion mangled into
                                    "C:/Program Files/Git/gsd-plan-phase 19" is refused:
                                    a non-zero exit code and MSYS-mangled or
                                    NEW-ALARM-INVALID on stderr
  stdin_body_accepted               a body piped on standard input is accepted: exit
                                    code 0 and NEW-ALARM-SCHEDULED on stderr

environment:
  INTAKE_BIN_jex                the jex to check (default: the jex beside intake-checks);
                                a relative path is taken from the current directory
  INTAKE_TARGET_<TRIPLE>_RUNNER a command to run jex under, split at spaces (e.g. wine)
  INTAKE_THREADS                threads when --threads is not given
  INTAKE_JUNIT                  JUnit report file when --junit is not given
  INTAKE_RUN_TIMEOUT            seconds one run of jex may take when --timeout is not
                                given (default 60, 0: no limit)
  INTAKE_OUTPUT_LIMIT           bytes kept of each output stream of a run, its first and
                                last half (default 1M; K and M for KiB and MiB; 2 to 1024M)

interrupts: SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT kill every running jex, remove every
isolated home and end the run with 101; a second one ends the process once that is done.
)";

}  // namespace

int main(int argc, char** argv) {
    // Before the first line is written, so that it ends in "\n" as the report's lines do; a
    // failure is reported by run_main(), which asks again.
    (void)intake::runner::write_standard_streams_unchanged();
    namespace build_info = intake::checks::build_info;
    std::string version = std::string(build_info::kVersion) + " (";
    if (!build_info::commit().empty())
        version += "commit " + std::string(build_info::commit()) + ", ";
    version += std::string(build_info::kTargetTriple) + ")";
    // Each check looks jex up afresh; this names it in the report's header.
    const std::string tool =
        intake::checks::look_up_tool(intake::checks::running_suite()).described();
    return intake::runner::run_main(
        intake::runner::registered_checks(), argc, argv,
        {.program = "intake-checks",
         .epilog = kAbout,
         .version = version,
         .properties = {{"tool", tool}, {"version", std::string(build_info::kVersion)}},
         .tool = tool,
         .ready_to_run = intake::process::prepare_runs});
}
