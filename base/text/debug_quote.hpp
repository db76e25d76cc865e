#pragma once

#include <string>
#include <string_view>

namespace intake::text {

// The text in double quotes with escapes, as diagnostic renderings show it: \" \\ \n \r \t \0,
// other control characters as \u{1b}, and bytes that are not UTF-8 as \x.. .
std::string debug_quoted(std::string_view text);

inline constexpr std::size_t kShownValueBytes = 64;

// A value as a one-line diagnostic shows it (it may come from anywhere and be very long):
// debug_quoted(), and when longer than kShownValueBytes cut there, never inside a character,
// followed by "... (N bytes)".
std::string shown_value(std::string_view text);

}  // namespace intake::text
