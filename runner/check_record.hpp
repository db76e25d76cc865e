#pragma once

// Where run_recorded() and record_kept_home() write on the current thread. The runner sets it
// around each check.

#include <filesystem>
#include <optional>
#include <vector>

#include "runner/tool_run.hpp"

namespace intake::runner {

struct CheckRecord {
    bool keep_failed_homes = false;  // set by the runner before the check starts
    std::optional<ToolRun> tool_run;
    std::vector<std::filesystem::path> kept_homes;
};

// While alive, the running check on this thread records into `record`.
class CheckRecordScope {
  public:
    explicit CheckRecordScope(CheckRecord& record);
    ~CheckRecordScope();
    CheckRecordScope(const CheckRecordScope&) = delete;
    CheckRecordScope& operator=(const CheckRecordScope&) = delete;

  private:
    CheckRecord* previous_;
};

}  // namespace intake::runner
