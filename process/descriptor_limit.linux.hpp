#pragma once

// Errors that come of the open-file limit (RLIMIT_NOFILE) worded for the user: its value, and
// how to raise it. Linux only.

#include <string>

#include "base/errors/result.hpp"

namespace intake::process {

// "`what` at the open-file limit of N (ulimit -n): <cause>; raise it with ulimit -n".
Error open_file_limit_error(const std::string& what, const Error& cause);

}  // namespace intake::process
