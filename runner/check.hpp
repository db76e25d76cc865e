#pragma once

// What a check is to the check runner, and how a check fails.
//
// A check passes by returning. It fails by throwing CheckFailure (through fail() or unwrap()),
// which carries the message and the source position of the failing step; any other
// exception leaving a check fails it too, with the exception's text.

#include <exception>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "errors/result.hpp"

namespace intake::runner {

struct SourcePosition {
    const char* file;
    unsigned start_line;
    unsigned start_column;
    unsigned end_line;
    unsigned end_column;
};

enum class CheckKind { Unit, Integration };

struct CheckResult {
    bool passed = true;
    std::string message;  // when failed

    static CheckResult pass() { return {}; }
};

struct CheckEntry {
    std::string_view name;
    bool ignored = false;  // skipped unless asked for
    std::optional<std::string_view> ignore_reason;
    SourcePosition position;
    bool should_fail = false;  // passes only by failing, with expected_text in the message
    std::optional<std::string_view> expected_text;
    CheckKind kind = CheckKind::Integration;
    CheckResult (*run)() = nullptr;
};

class CheckFailure : public std::exception {
  public:
    CheckFailure(std::string message, std::source_location where)
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    // The message, moved out: it may be large, and the failure is done with afterwards.
    std::string take_message() { return std::move(message_); }
    const std::source_location& where() const { return where_; }

  private:
    std::string message_;
    std::source_location where_;
};

// Ends the running check with its own message.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

inline constexpr std::string_view kUnwrapText = "called `Result::unwrap()` on an `Err` value";

// The value of a setup step, or the check ends with
// "called `Result::unwrap()` on an `Err` value: <error debug>".
template <class T>
T unwrap(Result<T> result, std::source_location where = std::source_location::current()) {
    if (!result)
        fail(std::string(kUnwrapText) + ": " + result.error().debug(), where);
    return std::move(result).value();
}
inline void unwrap(Result<void> result,
                   std::source_location where = std::source_location::current()) {
    if (!result)
        fail(std::string(kUnwrapText) + ": " + result.error().debug(), where);
}

// Output of the running check: collected for that check and shown with its failure. Outside a
// check it is standard error.
std::ostream& check_output();

// Tells the user something about the running check that does not change its verdict, such as a
// home that could not be removed. The runner reports it with the check's end: one line on
// standard error naming the check, and in the JSON report. Outside a check it goes to standard
// error at once. Safe in a destructor: it never throws, and drops the note only when even
// recording it fails.
void note(std::string_view text) noexcept;

// Turns a check body into a table entry's run operation.
template <void (*Body)()>
CheckResult check_wrapper() {
    Body();
    return CheckResult::pass();
}

}  // namespace intake::runner
