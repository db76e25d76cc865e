#pragma once

// One check's rounds under --repeat, folded as they end: the counts, the first failure whole,
// and nothing else of the rounds after it, so that memory stays flat however many rounds run.

#include <cstdint>
#include <string>

#include "runner/check_outcome.hpp"

namespace intake::runner {

class CheckRounds {
  public:
    // The outcome of `round` (counted from 1). A pass's output is kept only with `show_output`.
    void add(CheckOutcome outcome, std::uint64_t round, bool show_output);

    bool ran() const { return rounds_ > 0; }
    bool failed() const { return failed_rounds_ > 0; }

    // The check's one outcome for the reports: the first failure's, else the last pass's, with
    // the counts and the time of all its rounds. `not_run` stands in for a check that never ran.
    CheckOutcome take_summary(CheckOutcome not_run);

  private:
    CheckOutcome kept_{};
    std::uint64_t rounds_ = 0;
    std::uint64_t failed_rounds_ = 0;
    std::uint64_t first_failed_round_ = 0;
    std::chrono::nanoseconds time_{};
};

// "failed 3 of 200 rounds, first in round 17", or "200 rounds" for a check that always passed.
std::string rounds_text(const CheckOutcome& outcome);

// For the head of a failure's context: "3 of 200 failed, the first in round 17 shown here".
std::string failed_rounds_text(const CheckOutcome& outcome);

}  // namespace intake::runner
