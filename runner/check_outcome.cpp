#include "runner/check_outcome.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>

#include "base/interrupt/interrupt.hpp"
#include "base/this_process/lifetime.hpp"
#include "runner/report.hpp"

namespace intake::runner {

CheckOutcome execute_check(std::size_t index, const CheckEntry& entry, const Settings& settings) {
    CheckOutcome outcome{
        .index = index, .entry = &entry, .settings = &settings, .verdict = Verdict::Passed};
    const auto started = std::chrono::steady_clock::now();
    auto failed = [&](Ending ending, std::string message, std::string location) {
        outcome.verdict = Verdict::Failed;
        outcome.ending = ending;
        outcome.message = std::move(message);
        outcome.location = std::move(location);
    };
    {
        // A later interrupt lets the check kill its program and remove its home before the
        // process ends.
        std::optional<interrupt::Cleanup> cleanup;
        if (settings.process != nullptr)
            cleanup.emplace(settings.process->interrupts(), "check " + std::string(entry.name));
        RunningCheck running(outcome);
        try {
            entry.run();
        } catch (CheckFailure& failure) {
            // Before what destructors attached while the failure left the check.
            ContextFields explaining = failure.take_fields();
            const auto at =
                outcome.fields.begin() + static_cast<std::ptrdiff_t>(std::min(
                                             failure.fields_before(), outcome.fields.size()));
            outcome.fields.insert(at, std::make_move_iterator(explaining.begin()),
                                  std::make_move_iterator(explaining.end()));
            failed(failure.ending(), failure.take_message(), location_text(failure.where()));
        } catch (const std::exception& error) {
            failed(Ending::Fault, error.what(), location_text(entry.position));
        } catch (...) {
            failed(Ending::Fault,
                   "the check threw an exception that is not derived from std::exception",
                   location_text(entry.position));
        }
        running.take_output();
    }
    outcome.time = std::chrono::steady_clock::now() - started;
    // The blocks after the one-line fields, whatever order they came in.
    std::stable_partition(outcome.fields.begin(), outcome.fields.end(),
                          [](const ContextField& field) { return !field.is_stream(); });
    return outcome;
}

}  // namespace intake::runner
