#pragma once

// Runs one check on the calling thread and turns whatever happens into an outcome.

#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/report.hpp"

namespace intake::runner {

struct CheckOutcome {
    Outcome outcome = Outcome::Passed;  // Passed or Failed; Ignored or NotRun for an unrun one
    std::string message{};
    std::string location{};
    std::string output{};              // everything the check wrote to check_output()
    std::vector<std::string> notes{};  // what the check noted with note()
};

// Nothing the check throws leaves this function. A should_fail entry passes only by failing
// with its expected text in the message.
CheckOutcome execute_check(const CheckEntry& entry);

}  // namespace intake::runner
