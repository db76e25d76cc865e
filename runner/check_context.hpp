#pragma once

// The running check's ambient state: where check_output() writes, where note() keeps notes, and
// where the record_*() functions (tool_run.hpp) put what the check tells the reports of its work.
// The runner makes one context current on the check's own thread while the check runs, and
// reads it once the check has ended.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runner/tool_run.hpp"

namespace intake::runner {

struct CheckContext {
    bool keep_failed_homes = false;   // --keep-homes; set by the runner before the check starts
    std::ostringstream output;        // what the check wrote to check_output()
    std::vector<std::string> notes;   // what it noted with note()
    std::optional<ToolRun> tool_run;  // the last run it recorded
    std::vector<std::filesystem::path> kept_homes;
};

// The context of the check running on this thread; null outside a check.
CheckContext* current_check() noexcept;

// While alive, the check running on this thread works in `context`; afterwards in whatever it
// worked in before.
class CheckContextScope {
  public:
    explicit CheckContextScope(CheckContext& context) noexcept;
    ~CheckContextScope();
    CheckContextScope(const CheckContextScope&) = delete;
    CheckContextScope& operator=(const CheckContextScope&) = delete;

  private:
    CheckContext* previous_;
};

}  // namespace intake::runner
