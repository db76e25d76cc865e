#pragma once

// Text as a JSON string, for the JSON this program and our jex write.

#include <cstddef>
#include <string>
#include <string_view>

namespace intake::text {

// The text as the inside of a JSON string, without the quotes: a double quote, a backslash and
// every control character (DEL too, which is legal but invisible) escaped, everything else as it
// is. The bytes are not checked: JSON text must be UTF-8, which is the caller's concern.
std::string json_string_body(std::string_view text);

// The bytes as a quoted JSON string; ill-formed UTF-8 becomes U+FFFD rather than passing
// through. One pass over the bytes, without an intermediate decoded copy.
std::string json_quoted(std::string_view bytes);

// The same appended to `out`, and its exact size, so that a caller building a larger text can
// reserve it once.
void append_json_quoted(std::string_view bytes, std::string& out);
std::size_t json_quoted_size(std::string_view bytes);

}  // namespace intake::text
