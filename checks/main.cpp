// intake-checks: verifies how jex takes in the body of a new alarm.

#include <iostream>
#include <string>

#include "checks/build_info.hpp"
#include "checks/program_help.hpp"
#include "checks/tool_lookup.hpp"
#include "process/command.hpp"
#include "process/confinement.hpp"
#include "runner/host.hpp"
#include "runner/registry.hpp"
#include "runner/runner.hpp"

namespace {

constexpr std::string_view kAbout = R"(
each check runs `jex new-alarm test-id +1h` once, in a fresh isolated home.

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
         .ready_to_run = intake::process::prepare_runs,
         .ready_to_confine = [] { return intake::process::runs_can_be_confined(); },
         .manual = intake::checks::manual_text()});
}
