/*
 * Folds one check's rounds into a single outcome: add() takes each round's end as it comes,
 * take_summary() hands over the kept outcome with the totals written over its own, and the text
 * functions word those totals.
 */
#include "runner/rounds.hpp"

#include <utility>

namespace intake::runner {

void CheckRounds::add(CheckOutcome outcome, std::uint64_t round, bool show_output) {
    ++rounds_;
    time_ += outcome.time;
    if (outcome.verdict == Verdict::Failed) {
        // Only the first is kept: its home is the one --keep-homes keeps.
        if (++failed_rounds_ == 1) {
            first_failed_round_ = round;
            kept_ = std::move(outcome);
        }
        return;
    }
    // A pass replaces an earlier pass but not a failure: after pass, fail, pass, round 2's outcome
    // stays.
    if (failed_rounds_ == 0) {
        if (!show_output)
            outcome.output.clear();
        kept_ = std::move(outcome);
    }
}

// Moves the kept outcome out, so call it once, after the last add().
CheckOutcome CheckRounds::take_summary(CheckOutcome not_run) {
    CheckOutcome summary = rounds_ > 0 ? std::move(kept_) : std::move(not_run);
    summary.rounds = rounds_;
    summary.failed_rounds = failed_rounds_;
    summary.first_failed_round = first_failed_round_;
    summary.time = time_;
    return summary;
}

std::string rounds_text(const CheckOutcome& outcome) {
    const std::string rounds =
        std::to_string(outcome.rounds) + (outcome.rounds == 1 ? " round" : " rounds");
    if (outcome.failed_rounds == 0)
        return rounds;
    return "failed " + std::to_string(outcome.failed_rounds) + " of " + rounds +
           ", first in round " + std::to_string(outcome.first_failed_round);
}

// Makes sense only with a failed round; failure_body() checks for one first.
std::string failed_rounds_text(const CheckOutcome& outcome) {
    return std::to_string(outcome.failed_rounds) + " of " + std::to_string(outcome.rounds) +
           " failed, the first in round " + std::to_string(outcome.first_failed_round) +
           " shown here";
}

}  // namespace intake::runner
