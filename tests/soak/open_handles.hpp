#pragma once

#include <cstddef>

namespace test_support {

// How many descriptors (POSIX) or handles (Windows) this process has open.
std::size_t open_handle_count();

}  // namespace test_support
