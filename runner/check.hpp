#pragma once

// What a check is to the check runner, and how a check ends.
//
// A check passes by returning. It fails by throwing CheckFailure (through fail(), unwrap() or
// end_check()), which carries the message, how the check ended, what explains the message, and
// the source position of the failing step; any other exception leaving a check fails it too,
// with the exception's text.

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "process/command.hpp"

namespace intake::runner {

struct SourcePosition {
    const char* file;
    unsigned start_line;
    unsigned start_column;
    unsigned end_line;
    unsigned end_column;
};

enum class CheckKind { Unit, Integration };

struct CheckEntry {
    std::string_view name;
    SourcePosition position;
    CheckKind kind = CheckKind::Integration;
    void (*run)() = nullptr;  // passes by returning
};

// How a failed check ended; set where it ends.
enum class Ending {
    Setup,        // a setup step returned an error: "called `Result::unwrap()` on an `Err` value"
    Lookup,       // the tool lookup found no candidate: its own message
    Spawn,        // the program could not be started or awaited: "spawn jex: ..."
    Expectation,  // an expectation on the outcome failed: the check's own message
    Fault,        // the check threw something else, or the runner could not run it
};

// What explains a failure beside its message, which stays exact.
struct FailureDetails {
    std::string path{};                // the path an error concerns, or empty
    std::string hint{};                // a likely cause the message does not tell, or empty
    std::vector<std::string> notes{};  // e.g. a marker sought and where it was found instead
};

class CheckFailure : public std::exception {
  public:
    CheckFailure(Ending ending, std::string message, FailureDetails details,
                 std::source_location where)
        : ending_(ending),
          message_(std::move(message)),
          details_(std::move(details)),
          where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    Ending ending() const { return ending_; }
    const std::string& message() const { return message_; }
    // Moved out: the message may be large, and the failure is done with afterwards.
    std::string take_message() { return std::move(message_); }
    FailureDetails take_details() { return std::move(details_); }
    const std::source_location& where() const { return where_; }

  private:
    Ending ending_;
    std::string message_;
    FailureDetails details_;
    std::source_location where_;
};

// Ends the running check.
[[noreturn]] void end_check(Ending ending, std::string message, FailureDetails details = {},
                            std::source_location where = std::source_location::current());

// Ends the running check with its own expectation message.
[[noreturn]] inline void fail(std::string message, FailureDetails details = {},
                              std::source_location where = std::source_location::current()) {
    end_check(Ending::Expectation, std::move(message), std::move(details), where);
}

inline constexpr std::string_view kUnwrapText = "called `Result::unwrap()` on an `Err` value";

// "called `Result::unwrap()` on an `Err` value: <error debug>": how a failed setup step ends a
// check, wherever it is made.
std::string setup_failure_message(const Error& error);

// Ends the running check with the setup-failure message, the path the error concerns beside it.
[[noreturn]] void fail_setup(const Error& error,
                             std::source_location where = std::source_location::current());

// The value of a setup step, or the check ends with the setup-failure message.
template <class T>
T unwrap(Result<T> result, std::source_location where = std::source_location::current()) {
    if (!result)
        fail_setup(result.error(), where);
    return std::move(result).value();
}
inline void unwrap(Result<void> result,
                   std::source_location where = std::source_location::current()) {
    if (!result)
        fail_setup(result.error(), where);
}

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
};

// What the running check tells the runner beside its verdict. Outside a check: output goes to
// standard error, a note to standard error at once, and nothing is recorded or kept.

// Output of the running check: collected for that check and shown with its failure.
std::ostream& check_output();

// Something about the running check that does not change its verdict, such as a home that
// could not be removed. The runner reports it with the check's end: one line on standard error
// naming the check, and in every report. Never throws: safe in a destructor.
void note(std::string_view text) noexcept;

// The run the check judged; the last one recorded is the one reported.
void record_run(ToolRun run);

// With --keep-homes, the home of a failing check is kept: true when `home` is to be kept, and
// the report then names it.
bool keep_home(const std::filesystem::path& home);

// The running check's home was removed with everything in it: the report of a failure says so
// beside a command that names it, which then cannot run as it is. Never throws.
void home_removed(const std::filesystem::path& home) noexcept;

// Turns a check body into a table entry's run operation.
template <void (*Body)()>
void check_wrapper() {
    Body();
}

}  // namespace intake::runner
