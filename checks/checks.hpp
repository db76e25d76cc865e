#pragma once

// The suite's three checks and their table.

#include <span>

#include "runner/check.hpp"

namespace intake::checks {

void stdin_body_accepted();
void message_file_body_accepted();
void positional_mangled_body_rejected();

extern const runner::SourcePosition stdin_body_accepted_position;
extern const runner::SourcePosition message_file_body_accepted_position;
extern const runner::SourcePosition positional_mangled_body_rejected_position;

// The entries in ascending byte order of their names.
std::span<const runner::CheckEntry> check_table();

}  // namespace intake::checks
