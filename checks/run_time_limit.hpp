#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "errors/result.hpp"

namespace intake::checks {

inline constexpr const char* kRunTimeoutVariable = "INTAKE_RUN_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultRunTimeout{60};

// The limit on one run of jex: INTAKE_RUN_TIMEOUT in whole seconds, 0 for none, 60 when unset.
Result<std::chrono::milliseconds> parse_run_timeout(std::optional<std::string_view> value);

}  // namespace intake::checks
