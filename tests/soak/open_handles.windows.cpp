#include "tests/soak/open_handles.hpp"

#include <windows.h>

namespace test_support {

std::size_t open_handle_count() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count))
        return static_cast<std::size_t>(-1);
    return count;
}

}  // namespace test_support
