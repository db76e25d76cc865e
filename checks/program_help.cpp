#include "checks/program_help.hpp"

#include "checks/build_info.hpp"
#include "runner/settings.hpp"

namespace intake::checks {

namespace {

// In the check table's order: a test holds it to the table.
constexpr runner::HelpEntry kChecks[] = {
    {"message_file_body_accepted",
     "a body read with --message-file <home>/msg.txt is\n"
     "accepted: exit code 0 and NEW-ALARM-SCHEDULED on stderr"},
    {"positional_mangled_body_rejected",
     "a body that MSYS path conversion mangled into\n"
     "\"C:/Program Files/Git/gsd-plan-phase 19\" is refused:\n"
     "a non-zero exit code and MSYS-mangled or\n"
     "NEW-ALARM-INVALID on stderr"},
    {"stdin_body_accepted",
     "a body piped on standard input is accepted: exit\n"
     "code 0 and NEW-ALARM-SCHEDULED on stderr"},
};

// Every variable the program reads.
constexpr runner::HelpEntry kVariables[] = {
    {"INTAKE_BIN_jex",
     "the jex to check (default: the jex beside intake-checks);\n"
     "a relative path is taken from the current directory"},
    {"INTAKE_TARGET_<TRIPLE>_RUNNER", "a command to run jex under, split at spaces (e.g. wine)"},
    {runner::kThreadsVariable, "threads when --threads is not given"},
    {runner::kJunitVariable, "JUnit report file when --junit is not given"},
    {runner::kRunTimeoutVariable,
     "seconds one run of jex may take when --timeout is not\n"
     "given (default 60, 0: no limit)"},
    {runner::kOutputLimitVariable,
     "bytes kept of each output stream of a run, its first and\n"
     "last half (default 1M; K and M for KiB and MiB; 2 to 1024M)"},
    {"NO_COLOR", "set and not empty: no colour under --color auto"},
    {"CLICOLOR_FORCE", "set to other than \"\" and 0: colour under --color auto"},
    {"FORCE_COLOR", "set to other than \"\" and 0: colour under --color auto"},
    {"TERM", "dumb: no colour under --color auto, even on a terminal"},
    {"TMPDIR",
     "where the isolated homes are made (default /tmp; on\n"
     "Windows TMP, else TEMP)"},
};

constexpr runner::HelpEntry kExamples[] = {
    {"intake-checks", "Check our jex, the one beside intake-checks:"},
    {"INTAKE_BIN_jex=/path/to/your/jex intake-checks", "Check your own jex:"},
    {"INTAKE_BIN_jex=build/jex intake-checks --no-checks error --junit intake-checks.xml",
     "In CI: fail when a filter selects nothing, and leave a JUnit report:"},
    {"intake-checks stdin --keep-homes",
     "Run the checks whose names contain \"stdin\", keeping the home of a failure to run its\n"
     "command again by hand:"},
};

constexpr runner::HelpEntry kFiles[] = {
    {"$TMPDIR/.tmpXXXXXX",
     "the isolated home of one check, removed when the check ends (kept with --keep-homes)"},
    {"<home>/.claude/settings.json",
     "names the jex this suite was built with, for a jex that reads its settings"},
    {"<home>/.claude/LIVE_AGENT_IDS.json",
     "the live agent registry, {\"ids\":[],\"last_used\":\"\"}"},
    {"<home>/qor", "an empty store folder, named by QOR_HOME"},
    {"<folder of intake-checks>/jex", "the jex checked when INTAKE_BIN_jex is not set"},
};

}  // namespace

runner::ManualText manual_text() {
    return {
        .summary = "verify how jex takes in the body of a new alarm",
        .description =
            "intake-checks runs three named checks, each against \"jex new-alarm test-id +1h\"\n"
            "in a fresh isolated home, and tells plainly which passed and which failed, with\n"
            "what the tool said.\n"
            "\n"
            "Each check lays out the home (.claude/settings.json, .claude/LIVE_AGENT_IDS.json and\n"
            "an empty qor), starts jex with HOME and USERPROFILE set to it and QOR_HOME to its\n"
            "qor, judges its exit status and standard error, and removes the home. Whatever jex\n"
            "starts is killed when its run ends.\n"
            "\n"
            "The human report goes to standard output; --format json and --format tap give\n"
            "reports for machines, and --junit a JUnit XML file beside them.\n"
            "\n"
            "SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT kill every running jex, remove every\n"
            "isolated home and end the run with 101; a second one ends the process once that\n"
            "is done.",
        .checks = kChecks,
        .variables = kVariables,
        .examples = kExamples,
        .files = kFiles,
        .version = build_info::kVersion,
    };
}

}  // namespace intake::checks
