#pragma once

#include <string>
#include <string_view>

namespace jex {

// The bytes as a JSON string literal, quotes included. Ill-formed UTF-8 becomes U+FFFD (one per
// maximal ill-formed sequence); control characters are escaped; other text is kept as it is.
std::string json_quoted(std::string_view bytes);

}  // namespace jex
