#pragma once

// The running check's ambient state: where check_output() writes, where note() keeps notes, the
// run the check recorded and the homes it kept, and the run's settings. The runner makes one
// context current on the check's own thread while the check runs, and reads it once the check
// has ended.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/settings.hpp"

namespace intake::runner {

struct CheckContext {
    const Settings* settings = nullptr;
    std::ostringstream output{};
    std::vector<std::string> notes{};
    std::optional<ToolRun> run{};
    std::vector<std::filesystem::path> kept_homes{};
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

}  // namespace intake::runner
