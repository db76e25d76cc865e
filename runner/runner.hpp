#pragma once

// The check runner: selects checks from a table by the command line, runs each once on a thread
// of its own (with --repeat, round after round; runner/rounds.hpp), reports, and gives the
// process's exit status.
//
//   checks [FILTER...] [--exact] [--skip FILTER]... [--list]
//          [--format human|json|tap] [--junit FILE] [--no-checks error|ignore]
//          [--color auto|always|never] [--keep-homes] [--confine] [--leftovers note|fail]
//          [--threads N] [--timeout SECONDS] [--repeat N] [--until-fail] [--show-output]
//          [--version]
//          [--generate man|bash|zsh|fish|powershell] [--help] [--] [FILTER...]
//
// Without --threads the limit comes from the INTAKE_THREADS variable, else the number of CPUs the
// process may run on (runner/settings.hpp).
//
// Exit status: 0 when no selected check failed, 101 when one did, when the command line is
// rejected, when the report cannot be written, or when an interrupt (base/interrupt/interrupt.hpp)
// cut the run short. After an interrupt no further check starts; the running ones end as their
// steps return (a run of a program returns at once, killed), and the report names the checks
// that were not run.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"
#include "runner/check.hpp"

namespace intake::this_process {
class ProcessLifetime;
}

namespace intake::runner {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 101;

// A term and what it means: a check and what it wants back, a variable and what it does, a
// file, or an example command and what it is for. Lines of `text` are "\n"-separated as --help
// shows them; the manual page joins them.
struct HelpEntry {
    std::string_view term;
    std::string_view text;
};

// What the program tells beyond its options, in --help and in the manual page (--generate man).
struct ManualText {
    std::string_view summary;                // the manual page's one line: "verify how ... "
    std::string_view description;            // paragraphs, a blank line between them
    std::span<const HelpEntry> checks{};     // every check in the table, and what it wants back
    std::span<const HelpEntry> variables{};  // every environment variable the program reads
    std::span<const HelpEntry> examples{};   // a command, and what it does
    std::span<const HelpEntry> files{};      // a file or folder, and what it is to the program
    std::string_view version{};              // the manual page's source, e.g. "0.1.0"
};

// What --help says of the program that runs the checks.
struct ProgramHelp {
    std::string_view program = "checks";
    std::string_view epilog;   // appended to the usage text, e.g. the variables the checks read
    std::string_view version;  // what --version prints, e.g. "0.1.0 (x86_64-linux-gnu)"
    // Name and value pairs a file report records about the run, e.g. the tool checked.
    std::vector<std::pair<std::string, std::string>> properties;
    // The program the checks run, as the human report's header and the JSON closing line name
    // it; empty: none is named.
    std::string tool{};
    // Whether checks can run here at all, asked only when checks are to run, so that --help and
    // --list work whatever it says. An error is refused like a bad INTAKE_THREADS value, before
    // any check starts. It may keep what the runs need in `process`, which the checks reach
    // through their settings (Settings::process).
    Result<void> (*ready_to_run)(this_process::ProcessLifetime& process) = nullptr;
    // Whether runs can be confined to their homes here, asked as ready_to_run is when
    // --confine is given; without it --confine is refused.
    Result<void> (*ready_to_confine)() = nullptr;
    // Listed by --help before the epilog, and the manual page and completions made of them.
    ManualText manual{};
};

// Runs the table with the given arguments (program name excluded), writing the report to `out`
// and diagnostics to `err`. Returns the exit status. A rejected command line or INTAKE_THREADS
// value gives one line on `err`, "PROGRAM: error: ...", and starts no check.
// `out_is_terminal` tells --color auto whether `out` is a terminal.
int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err, const ProgramHelp& help = {},
        bool out_is_terminal = false);
// run() in `process`, the caller's process lifetime; the one above makes its own for the run.
int run(std::span<const CheckEntry> table, std::span<const std::string> arguments,
        std::ostream& out, std::ostream& err, const ProgramHelp& help, bool out_is_terminal,
        this_process::ProcessLifetime& process);

// run() with the process's own command line, standard output and standard error. It first
// makes both streams write bytes unchanged (write_standard_streams_unchanged(): no "\r\n" line
// ends on Windows), makes writes to a closed pipe fail instead of killing the process
// (this_process::survive_broken_pipes()), so that a reader that goes away leaves a run that
// ends with 101, and installs the interrupt handlers (base/interrupt/interrupt.hpp). Before that it
// opens the null device onto a closed standard descriptor and gives SIGCHLD its default
// handling (runner/host.hpp).
int run_main(std::span<const CheckEntry> table, int argc, char** argv,
             const ProgramHelp& help = {});

}  // namespace intake::runner
