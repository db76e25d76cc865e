#pragma once

#include <string>

namespace fake_jex {

// Standard streams carry bytes unchanged (no newline translation).
void use_binary_stdio();
// All of standard input.
std::string read_stdin();

}  // namespace fake_jex
