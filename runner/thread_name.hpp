#pragma once

// The operating system's name of the current thread, as debuggers and process listings show it.
// One implementation per platform (thread_name.posix.cpp, thread_name.windows.cpp).

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace intake::runner {

// The longest name, in bytes, the system keeps; longer names are cut to it, never mid-character.
std::size_t thread_name_limit();

// Names the current thread `name` (UTF-8), cut to thread_name_limit().
Result<void> set_current_thread_name(std::string_view name);

// The current thread's name, UTF-8.
Result<std::string> current_thread_name();

}  // namespace intake::runner
