#pragma once

#include <string>
#include <string_view>

namespace intake::text {

// U+FFFD REPLACEMENT CHARACTER in UTF-8: what stands for each ill-formed sequence.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes bytes as UTF-8, replacing every ill-formed sequence by one U+FFFD. Sequences are
// cut as maximal subparts (the Unicode Standard's recommended practice), so the result is
// the same as Python's bytes.decode("utf-8", "replace"). Nothing else changes: no trimming,
// no line-end conversion, a byte-order mark is kept.
std::string decode_lossy(std::string_view bytes);

// The same, taking the bytes over: valid input (the usual case) is handed back without a copy.
std::string decode_lossy(std::string&& bytes);

// The same, into `out` (replaced), reusing its storage: no allocation once it is large enough.
void decode_lossy_into(std::string_view bytes, std::string& out);

// The same, appended to `out`.
void append_decoded_lossy(std::string_view bytes, std::string& out);

// The size decode_lossy() would give, without decoding.
std::size_t decoded_lossy_size(std::string_view bytes);

// Length of the ill-formed sequence that opens the bytes (the maximal subpart one U+FFFD
// replaces): 1 to 3. The bytes must not open with a well-formed sequence.
std::size_t ill_formed_length(std::string_view bytes);

// How many bytes at the end begin a well-formed sequence that the end cuts short (0 to 3): what a
// cut there must drop to keep a character whole.
std::size_t cut_sequence_at_end(std::string_view bytes);

// Length of the well-formed UTF-8 prefix of the bytes.
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
    return valid_utf8_prefix(bytes) == bytes.size();
}

// Reads the bytes as lossy decoding does, calling on_text with each well-formed run and
// on_ill_formed for each ill-formed sequence (one U+FFFD), in order.
template <class OnText, class OnIllFormed>
void walk_lossy(std::string_view bytes, OnText&& on_text, OnIllFormed&& on_ill_formed) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t valid = valid_utf8_prefix(bytes.substr(pos));
        on_text(bytes.substr(pos, valid));
        pos += valid;
        if (pos < bytes.size()) {
            on_ill_formed();
            pos += ill_formed_length(bytes.substr(pos));
        }
    }
}

}  // namespace intake::text
