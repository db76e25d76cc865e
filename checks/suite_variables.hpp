#pragma once

// The suite's own environment variables beyond the tool lookup's: read and checked once before
// any check starts, so that a bad value is refused with one line instead of failing every check
// alike, and read again by each check as it builds its command.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/tool_command.hpp"
#include "errors/result.hpp"
#include "process/command.hpp"

namespace intake::checks {

inline constexpr const char* kOutputLimitVariable = "INTAKE_OUTPUT_LIMIT";
inline constexpr std::size_t kMinOutputLimit = 2;  // one byte of the start, one of the end
inline constexpr std::size_t kMaxOutputLimit = std::size_t{1} << 30;

// The bytes kept of each output stream of a run: INTAKE_OUTPUT_LIMIT, a whole number of bytes,
// or of KiB or MiB with a K or M after it (either case), from 2 to 1024M; 1M when unset.
Result<std::size_t> parse_output_limit(std::optional<std::string_view> value);

// The command INTAKE_TARGET_<TRIPLE>_RUNNER names, split at every single space (two spaces give
// an empty word); nullopt when unset. A value that is not text, or whose first word (the
// program) is empty, is refused.
Result<std::optional<std::vector<std::string>>> wrapper_command(const SuiteContext& suite);

// An empty INTAKE_BIN_jex, INTAKE_RUN_TIMEOUT, INTAKE_OUTPUT_LIMIT and the wrapper variable: the
// first that is refused; then whether runs can be held here at all.
Result<void> check_suite_variables(const SuiteContext& suite);
Result<void> check_suite_variables();

}  // namespace intake::checks
