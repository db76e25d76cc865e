#pragma once

// How one check ended: the one value the runner fills and every report reads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "runner/check.hpp"
#include "runner/settings.hpp"

namespace intake::runner {

// NotRun: selected, but never started because the run was cut short first.
enum class Verdict { Passed, Failed, NotRun };

// While the check runs, this is its context: what it attaches goes here, and the settings it
// reads come from here.
struct CheckOutcome {
    std::size_t index = 0;  // position in the table
    const CheckEntry* entry = nullptr;
    const Settings* settings = nullptr;  // the run's; null outside a run
    Verdict verdict = Verdict::NotRun;
    Ending ending = Ending::Expectation;  // Failed: how the check ended
    std::string message{};                // Failed: the message, whole and exact
    std::string location{};               // Failed: file:line:column of the failing step
    std::string output{};                 // what the check wrote to check_output()
    std::chrono::nanoseconds time{};      // wall time of a check that ran
    ContextFields fields{};               // what explains its end, in the order attached
    // With --repeat: the rounds it ran in, how many of them failed, and the first of those
    // (counted from 1), whose outcome this is; for a check that passed, the last round's.
    // All zero when the checks run once.
    std::uint64_t rounds = 0;
    std::uint64_t failed_rounds = 0;
    std::uint64_t first_failed_round = 0;
};

// While alive, the check running on this thread is `outcome`: check_output(), note(), attach()
// and current_settings() work on it. execute_check() makes one; a test may too.
class RunningCheck {
  public:
    explicit RunningCheck(CheckOutcome& outcome);
    ~RunningCheck();
    RunningCheck(const RunningCheck&) = delete;
    RunningCheck& operator=(const RunningCheck&) = delete;

    CheckOutcome& outcome() { return outcome_; }
    const CheckOutcome& outcome() const { return outcome_; }
    std::ostream& output() { return output_; }
    // Moves what the check wrote into the outcome.
    void take_output();

  private:
    CheckOutcome& outcome_;
    std::ostringstream output_;
    RunningCheck* previous_;
};

// The check running on this thread; null outside a check.
RunningCheck* running_check() noexcept;

// Runs one check on the calling thread with `settings`; nothing it throws leaves this function.
CheckOutcome execute_check(std::size_t index, const CheckEntry& entry, const Settings& settings);

}  // namespace intake::runner
