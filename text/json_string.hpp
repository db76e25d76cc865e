#pragma once

// Text as a JSON string, for the JSON this program and our jex write.

#include <string>
#include <string_view>

namespace intake::text {

// The text as the inside of a JSON string, without the quotes: a double quote, a backslash and
// every control character (DEL too, which is legal but invisible) escaped, everything else as it
// is. The bytes are not checked: JSON text must be UTF-8, which is the caller's concern.
std::string json_string_body(std::string_view text);

// The bytes as a quoted JSON string; ill-formed UTF-8 becomes U+FFFD rather than passing
// through.
std::string json_quoted(std::string_view bytes);

}  // namespace intake::text
