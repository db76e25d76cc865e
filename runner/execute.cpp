/*
 * Calls a check's operation and reduces its ending to a pass or a failure. run_body() turns a
 * missing operation, a failed result and anything thrown into a RawOutcome, while output, notes,
 * tool run and kept homes gather in a context that is current only during the call.
 * execute_check() then empties that context into the outcome and applies the entry's should_fail
 * rule, which can turn a raw failure into a pass and a raw pass into a failure.
 */
#include "runner/execute.hpp"

#include <chrono>
#include <exception>

#include "interrupt/interrupt.hpp"
#include "runner/check_context.hpp"
#include "text/debug_quote.hpp"

namespace intake::runner {

namespace {

constexpr const char* kNoRunText = "the check has no run operation";
constexpr const char* kForeignExceptionText =
    "the check threw an exception that is not derived from std::exception";
constexpr const char* kUnexpectedPassText = "the check passed, but it should fail";

struct RawOutcome {
    bool failed = false;
    std::string message;
    std::string location;
};

RawOutcome run_body(const CheckEntry& entry) {
    const std::string own_location = location_text(entry.position);
    try {
        // A null operation is reported as a failure, since calling it would be undefined
        // behaviour.
        if (entry.run == nullptr)
            return {true, kNoRunText, own_location};
        CheckResult result = entry.run();
        if (!result.passed)
            return {true, std::move(result.message), own_location};
        return {};
    } catch (CheckFailure& failure) {
        return {true, failure.take_message(), location_text(failure.where())};
    } catch (const std::exception& error) {
        return {true, error.what(), own_location};
    } catch (...) {
        return {true, kForeignExceptionText, own_location};
    }
}

}  // namespace

CheckOutcome execute_check(const CheckEntry& entry, const CheckSettings& settings) {
    CheckContext context;
    context.keep_failed_homes = settings.keep_failed_homes;
    RawOutcome raw;
    const auto started = std::chrono::steady_clock::now();
    {
        // A later interrupt lets the check kill its program and remove its home before the
        // process ends.
        const interrupt::Cleanup cleanup("check " + std::string(entry.name));
        const CheckContextScope current(context);
        raw = run_body(entry);
    }

    CheckOutcome outcome;
    outcome.time = std::chrono::steady_clock::now() - started;
    outcome.output = std::move(context.output).str();
    outcome.notes = std::move(context.notes);
    outcome.tool_run = std::move(context.tool_run);
    outcome.kept_homes = std::move(context.kept_homes);
    if (!entry.should_fail) {
        if (raw.failed) {
            outcome.outcome = Outcome::Failed;
            // Tested before the next statement moves the message away.
            outcome.setup_failure = raw.message.starts_with(kUnwrapText);
            outcome.message = std::move(raw.message);
            outcome.location = std::move(raw.location);
        }
        return outcome;
    }

    // From here on a failure is wanted. With the expected text "disk full", the message "error:
    // disk full" leaves the default Passed, while "timeout" becomes a failure. Without expected
    // text any failure will do, including a null operation or a foreign exception.
    if (!raw.failed) {
        outcome.outcome = Outcome::Failed;
        outcome.message = kUnexpectedPassText;
        outcome.location = location_text(entry.position);
    } else if (entry.expected_text && raw.message.find(*entry.expected_text) == std::string::npos) {
        // The original message stays whole at the end, so nothing of it is lost.
        outcome.outcome = Outcome::Failed;
        outcome.message =
            "the check failed as it should, but its message lacks the expected text " +
            text::debug_quoted(*entry.expected_text) + "; the message:\n" + raw.message;
        outcome.location = std::move(raw.location);
    }
    return outcome;
}

}  // namespace intake::runner
