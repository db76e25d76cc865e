#pragma once

// What intake-checks tells of itself beyond its options: its checks and what each wants back,
// the environment it reads, examples and files. --help lists the checks and the variables, and
// the manual page and the completions are made of the same tables.

#include "runner/runner.hpp"

namespace intake::checks {

runner::ManualText manual_text();

}  // namespace intake::checks
