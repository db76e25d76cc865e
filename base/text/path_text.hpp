#pragma once

// Paths cross into text (messages, settings, arguments) as UTF-8 on every platform.

#include <filesystem>
#include <string>
#include <string_view>

namespace intake::text {

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace intake::text
