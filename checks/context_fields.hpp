#pragma once

// The one place where what the suite knows about a check's end (the run of jex, the paths and
// hints of a failure, the isolated home) becomes the generic fields every report shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/command.hpp"
#include "runner/check.hpp"

namespace intake::checks {

// One run of a program, enough to show it and to run it again by hand.
struct ToolRun {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> env_overrides;
    std::optional<std::string> stdin_text;
    std::string directory;                      // the folder it ran in
    std::optional<process::ExitStatus> status;  // none when the run gave an error instead
    std::string stdout_text;                    // decoded and bounded as in a check's messages
    std::string stderr_text;
    std::optional<std::string> confined_to{};  // the folder the run could write in (--confine)
};

// What explains a failure beside its message.
struct FailureDetails {
    std::string path{};                // the path an error concerns, or empty
    std::string hint{};                // a likely cause the message does not tell, or empty
    std::vector<std::string> notes{};  // e.g. a marker sought and where it was found instead
};

// command (to repeat the run from the folder it ran in), confined_to when the run was
// confined, exit_status ("exit code N", "ended by
// ..." or, for a run that gave an error before the program ended, "none"; exit_code beside it
// for machines), stdout and stderr (present even when empty: an empty stream says something too).
runner::ContextFields run_fields(const ToolRun& run);

// path, hint, then a note each.
runner::ContextFields failure_fields(FailureDetails details);

// The run the running check judged, for its reports; the last one recorded is the one reported.
void record_run(const ToolRun& run);

// A note for each process the run left running (then killed), and one counting those not
// named; reported whatever the verdict.
void attach_left_running(const process::LeftRunning& left);

// The message of a check that fails for what its run left running (--leftovers fail): what was
// left, and what to do about it.
std::string left_running_message(const process::LeftRunning& left);

// --keep-homes kept `home` of a failed check: the report names it, whatever its form.
void attach_kept_home(const std::filesystem::path& home) noexcept;

// `home` was removed with everything in it while a failure left the check: the command the
// report shows names it, and cannot run as it is. Never throws.
void attach_removed_home(const std::filesystem::path& home) noexcept;

}  // namespace intake::checks
