#pragma once

// UTF-8 <-> UTF-16 for the Windows API, written portably so that it is tested on every build.
// Valid text converts losslessly both ways. What is not valid text becomes U+FFFD: each
// ill-formed UTF-8 sequence as decode_lossy cuts it, and each lone surrogate. Embedded NULs
// are kept.

#include <string>
#include <string_view>

namespace intake::text {

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// Whether every surrogate is paired (high then low).
bool is_valid_utf16(std::u16string_view utf16);

// The wchar_t forms the Windows API takes and gives. A wchar_t is a UTF-16 code unit where it
// has 16 bits (Windows) and a code point where it has 32; a value that is no scalar value
// (a surrogate, or beyond U+10FFFF) becomes U+FFFD there.
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);

}  // namespace intake::text
