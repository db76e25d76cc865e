#pragma once

// The operating system's name of the current thread, as debuggers and process listings show it.
// One implementation per platform (thread_name.posix.cpp, thread_name.windows.cpp), with the
// cutting of a name shared in thread_name.cpp.

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace intake::runner {

// The longest name, in bytes, the system keeps; longer names are cut to it, never mid-character.
std::size_t thread_name_limit();

// The name as far as the system takes it: up to a NUL byte, then cut to `limit` bytes without
// splitting a UTF-8 character. Shared by the platform files (thread_name.cpp).
std::string name_within_limit(std::string_view name, std::size_t limit);

// Names the current thread `name` (UTF-8), cut to thread_name_limit().
Result<void> set_current_thread_name(std::string_view name);

// The current thread's name, UTF-8.
Result<std::string> current_thread_name();

}  // namespace intake::runner
