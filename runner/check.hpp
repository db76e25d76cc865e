#pragma once

// What a check is to the check runner, and how a check ends.
//
// A check passes by returning. It fails by throwing CheckFailure (through fail(), unwrap() or
// end_check()), which carries the message, how the check ended, the fields that explain the
// message, and the source position of the failing step; any other exception leaving a check
// fails it too, with the exception's text.

#include <cstdint>
#include <exception>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"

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

// How a field of a check's context is shown. The reports know nothing of what a field means:
// only its key, its label, its value and its kind.
enum class FieldKind {
    Line,    // one line
    Note,    // a remark; a report lists the notes together
    Stdout,  // a block a program wrote on its standard output
    Stderr,  // a block a program wrote on its standard error
};

// One thing that explains a check's end beside its message, which stays exact.
struct ContextField {
    std::string key{};    // for machines: the JSON key, the TAP YAML key
    std::string label{};  // for people, in the human report and JUnit; empty: the key
    std::string value{};
    FieldKind kind = FieldKind::Line;
    bool whatever_the_verdict = false;  // reported for a passing check too, not only a failure
    bool warn = false;                  // also told on standard error as the check ends
    // Machine keys a JSON report adds right after the field, with whole-number values.
    std::vector<std::pair<std::string, std::int64_t>> numbers{};

    bool is_stream() const { return kind == FieldKind::Stdout || kind == FieldKind::Stderr; }
    std::string_view shown_label() const { return label.empty() ? key : label; }
};

using ContextFields = std::vector<ContextField>;

class CheckFailure : public std::exception {
  public:
    // Thrown inside a check, the fields are placed where the check's context stood at the throw:
    // before what destructors attach while the failure leaves the check.
    CheckFailure(Ending ending, std::string message, ContextFields fields,
                 std::source_location where);
    const char* what() const noexcept override { return message_.c_str(); }
    Ending ending() const { return ending_; }
    const std::string& message() const { return message_; }
    // Moved out: the message may be large, and the failure is done with afterwards.
    std::string take_message() { return std::move(message_); }
    ContextFields take_fields() { return std::move(fields_); }
    std::size_t fields_before() const { return fields_before_; }
    const std::source_location& where() const { return where_; }

  private:
    Ending ending_;
    std::string message_;
    ContextFields fields_;
    std::size_t fields_before_ = 0;
    std::source_location where_;
};

// Ends the running check.
[[noreturn]] void end_check(Ending ending, std::string message, ContextFields fields = {},
                            std::source_location where = std::source_location::current());

// Ends the running check with its own expectation message.
[[noreturn]] inline void fail(std::string message, ContextFields fields = {},
                              std::source_location where = std::source_location::current()) {
    end_check(Ending::Expectation, std::move(message), std::move(fields), where);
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

// What the running check tells the runner beside its verdict. Outside a check: output goes to
// standard error, a note to standard error at once, and a field is dropped.

// Output of the running check: collected for that check and shown with its failure.
std::ostream& check_output();

// Something about the running check that does not change its verdict, such as a home that
// could not be removed. The runner reports it with the check's end: one line on standard error
// naming the check, and in every report. Never throws: safe in a destructor.
void note(std::string_view text) noexcept;

// Adds `field` to the running check's context, after what is there; a line or note with an
// empty value is left out. Never throws: safe in a destructor (out of memory drops the field).
void attach(ContextField field) noexcept;

// Adds the fields, replacing any of the same key and kind that the check attached before (a
// check that runs its program again reports the last run).
void attach_replacing(ContextFields fields);

// Turns a check body into a table entry's run operation.
template <void (*Body)()>
void check_wrapper() {
    Body();
}

}  // namespace intake::runner
