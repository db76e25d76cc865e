/*
 * Quotes arbitrary bytes for diagnostics by taking turns between two steps. debug_quoted() finds
 * the longest well-formed UTF-8 stretch and goes through it character by character, then writes
 * one byte that does not fit as a hex escape and looks for well-formed text again. shown_value()
 * puts a length limit in front: it cuts the raw bytes, not the quoted result, so the cut cannot
 * split an escape.
 */
#include "base/text/debug_quote.hpp"

#include <cstdio>

#include "base/text/lossy_utf8.hpp"

namespace intake::text {
namespace {

void append_hex_escape(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

// Decodes the code point of a well-formed sequence of `length` bytes.
unsigned code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            // The lead's marker bits are masked off and each later byte adds six bits: C3 A9 gives
            // (0x03 << 6) | 0x29 = 0xE9.
            return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        case 3:
            return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        default:
            return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                   ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
}

// Relies on validated text: a continuation byte such as 0x80 would count here as the lead of two
// bytes.
std::size_t sequence_size(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t valid = pos + valid_utf8_prefix(text.substr(pos));
        while (pos < valid) {
            const std::size_t size = sequence_size(static_cast<unsigned char>(text[pos]));
            const std::string_view sequence = text.substr(pos, size);
            const unsigned point = code_point(sequence);
            switch (point) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    // 0x7F to 0x9F are DEL and the C1 controls, which would be as invisible in a
                    // message as those below 0x20.
                    if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
                        append_hex_escape(out, "\\u{%x}", point);
                    } else {
                        out += sequence;
                    }
            }
            pos += size;
        }
        if (pos < text.size()) {
            // One byte at a time, so a cut-off E2 82 shows as \xE2\x82, where lossy decoding would
            // put a single replacement character.
            append_hex_escape(out, "\\x%02X", static_cast<unsigned char>(text[pos]));
            ++pos;
        }
    }
    out += '"';
    return out;
}

std::string shown_value(std::string_view text) {
    if (text.size() <= kShownValueBytes)
        return debug_quoted(text);
    // Cut before a character that would not fit whole, so the cut shows no false escape.
    std::size_t cut = kShownValueBytes;
    // text[cut] is the first byte left out. While it is a continuation byte, the cut is inside a
    // character: one in bytes 63 to 65 moves the cut from 64 to 63. Three steps reach the lead of
    // the longest sequence, and the limit stops the walk in a long run of stray continuation
    // bytes.
    for (std::size_t back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++back) {
        --cut;
    }
    return debug_quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace intake::text
