#pragma once

#include <string>

namespace fake_jex {

// Standard streams carry bytes unchanged (no newline translation).
void use_binary_stdio();
// All of standard input.
std::string read_stdin();
// This process's id.
long current_pid();
// Starts a process that keeps this one's standard output and error open and sleeps until it is
// killed; its id.
long start_lingering_process();

}  // namespace fake_jex
