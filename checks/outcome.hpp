#pragma once

// How every check judges a run of jex.

#include <string>
#include <string_view>
#include <utility>

#include "process/command.hpp"

namespace intake::checks {

inline constexpr std::string_view kSpawnJex = "spawn jex";
inline constexpr std::string_view kScheduledMarker = "NEW-ALARM-SCHEDULED";
inline constexpr std::string_view kMangledWord = "MSYS-mangled";
inline constexpr std::string_view kInvalidWord = "NEW-ALARM-INVALID";

// Exact, case-sensitive search in decoded text; no trimming, no regard for lines.
inline bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

// A stream's text for a message: decoded, and where the output limit cut it, its start, a line
// saying how many bytes were left out, then its end. The bytes are taken over.
inline std::string stderr_text_of(process::RunOutcome& outcome) {
    return process::stream_text(std::move(outcome.stderr_bytes), outcome.stderr_summary);
}
inline std::string stdout_text_of(process::RunOutcome& outcome) {
    return process::stream_text(std::move(outcome.stdout_bytes), outcome.stdout_summary);
}

}  // namespace intake::checks
