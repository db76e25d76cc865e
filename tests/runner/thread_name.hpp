#pragma once

// The current thread's name as the system keeps it, read back the way a debugger reads it.

#include <string>

#include "base/errors/result.hpp"

namespace intake::runner::testing {

// UTF-8; one implementation per platform (thread_name.posix.cpp, thread_name.windows.cpp).
Result<std::string> current_thread_name();

}  // namespace intake::runner::testing
