#pragma once

// How one check ended: the one value the runner fills and every report reads.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/settings.hpp"

namespace intake::runner {

// NotRun: selected, but never started because the run was cut short first.
enum class Verdict { Passed, Failed, NotRun };

struct CheckOutcome {
    std::size_t index = 0;  // position in the table
    const CheckEntry* entry = nullptr;
    Verdict verdict = Verdict::NotRun;
    Ending ending = Ending::Expectation;  // Failed: how the check ended
    std::string message{};                // Failed: the message, whole and exact
    std::string location{};               // Failed: file:line:column of the failing step
    FailureDetails details{};             // Failed: what explains the message
    std::string output{};                 // what the check wrote to check_output()
    std::chrono::nanoseconds time{};      // wall time of a check that ran
    std::optional<ToolRun> run{};         // the program run the check recorded, if any
    std::vector<std::filesystem::path> kept_homes{};     // --keep-homes: homes left for inspection
    std::vector<std::filesystem::path> removed_homes{};  // homes gone with everything in them
    std::vector<std::string> notes{};  // what the check noted with note(), whatever its verdict
};

// The running check's ambient state: where check_output() writes, where note() keeps notes, the
// run the check recorded and the homes it kept, and the run's settings. execute_check() makes
// one context current on the check's own thread while the check runs, and reads it once the
// check has ended.
struct CheckContext {
    const Settings* settings = nullptr;
    std::ostringstream output{};
    std::vector<std::string> notes{};
    std::optional<ToolRun> run{};
    std::vector<std::filesystem::path> kept_homes{};
    std::vector<std::filesystem::path> removed_homes{};
};

// The context of the check running on this thread; null outside a check.
CheckContext* current_check() noexcept;

// While alive, the check running on this thread works in `context`.
class CheckContextScope {
  public:
    explicit CheckContextScope(CheckContext& context) noexcept;
    ~CheckContextScope();
    CheckContextScope(const CheckContextScope&) = delete;
    CheckContextScope& operator=(const CheckContextScope&) = delete;

  private:
    CheckContext* previous_;
};

// Runs one check on the calling thread with `settings`; nothing it throws leaves this function.
CheckOutcome execute_check(std::size_t index, const CheckEntry& entry, const Settings& settings);

}  // namespace intake::runner
