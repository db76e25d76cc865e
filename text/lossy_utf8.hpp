#pragma once

#include <string>
#include <string_view>

namespace intake::text {

// Decodes bytes as UTF-8, replacing every ill-formed sequence by one U+FFFD. Sequences are
// cut as maximal subparts (the Unicode Standard's recommended practice), so the result is
// the same as Python's bytes.decode("utf-8", "replace"). Nothing else changes: no trimming,
// no line-end conversion, a byte-order mark is kept.
std::string decode_lossy(std::string_view bytes);

// The same, taking the bytes over: valid input (the usual case) is handed back without a copy.
std::string decode_lossy(std::string&& bytes);

// The same, into `out` (replaced), reusing its storage: no allocation once it is large enough.
void decode_lossy_into(std::string_view bytes, std::string& out);

// Length of the well-formed UTF-8 prefix of the bytes.
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
    return valid_utf8_prefix(bytes) == bytes.size();
}

}  // namespace intake::text
