#include "runner/check_outcome.hpp"

#include <exception>

#include "interrupt/interrupt.hpp"
#include "runner/report.hpp"

namespace intake::runner {

CheckOutcome execute_check(std::size_t index, const CheckEntry& entry, const Settings& settings) {
    CheckOutcome outcome{.index = index, .entry = &entry, .verdict = Verdict::Passed};
    CheckContext context{.settings = &settings};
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
        const interrupt::Cleanup cleanup("check " + std::string(entry.name));
        const CheckContextScope current(context);
        try {
            entry.run();
        } catch (CheckFailure& failure) {
            outcome.details = failure.take_details();
            failed(failure.ending(), failure.take_message(), location_text(failure.where()));
        } catch (const std::exception& error) {
            failed(Ending::Fault, error.what(), location_text(entry.position));
        } catch (...) {
            failed(Ending::Fault,
                   "the check threw an exception that is not derived from std::exception",
                   location_text(entry.position));
        }
    }
    outcome.time = std::chrono::steady_clock::now() - started;
    outcome.output = std::move(context.output).str();
    outcome.notes = std::move(context.notes);
    outcome.run = std::move(context.run);
    outcome.kept_homes = std::move(context.kept_homes);
    outcome.removed_homes = std::move(context.removed_homes);
    return outcome;
}

}  // namespace intake::runner
