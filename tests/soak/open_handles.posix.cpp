#include "tests/soak/open_handles.hpp"

#include <filesystem>

namespace test_support {

std::size_t open_handle_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace test_support
