#pragma once

// How every check judges a run of jex.

#include <string_view>

namespace intake::checks {

inline constexpr std::string_view kSpawnJex = "spawn jex";
inline constexpr std::string_view kScheduledMarker = "NEW-ALARM-SCHEDULED";
inline constexpr std::string_view kMangledWord = "MSYS-mangled";
inline constexpr std::string_view kInvalidWord = "NEW-ALARM-INVALID";

// Exact, case-sensitive search in decoded text; no trimming, no regard for lines.
inline bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

}  // namespace intake::checks
