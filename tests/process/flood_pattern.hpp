#pragma once

#include <cstddef>
#include <string>

namespace intake::process::testing {

// What the test child's "flood" mode writes: bytes that show a lost, doubled or misplaced chunk.
inline std::string flood_pattern(std::size_t from, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((from + i) * 7 % 251);
    return bytes;
}

}  // namespace intake::process::testing
