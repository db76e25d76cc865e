/*
 * Escapes text for JSON in one pass and can work out the exact length beforehand in another. Both
 * passes rest on needs_escape(), and escape_size() has to agree with what append_escape() writes,
 * or the reserved size no longer matches the output. The quoted forms send their bytes through
 * walk_lossy(), which replaces ill-formed UTF-8, while json_string_body() escapes its input
 * directly and passes such bytes on.
 */
#include "base/text/json_string.hpp"

#include "base/text/lossy_utf8.hpp"

namespace intake::text {

namespace {

// False for every byte from 0x80 up, so the bytes of a multi-byte character stay together in a
// copied run.
bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F;
}

// The escape of a byte needs_escape() picks: two bytes for the short forms, else \u00XX.
std::size_t escape_size(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return 6;
    }
}

// Meant for bytes that needs_escape() picks: any other would come out as a six-character escape
// too. A new short form here needs its case in escape_size() as well.
void append_escape(unsigned char byte, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// The text with escapes appended, runs that need none in one piece.
void append_escaped(std::string_view text, std::string& out) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte))
            continue;
        // The run is empty when two escaped bytes are adjacent, and then this adds nothing.
        out.append(text.data() + run_start, i - run_start);
        append_escape(byte, out);
        run_start = i + 1;
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

std::size_t escaped_size(std::string_view text) {
    std::size_t size = text.size();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte itself is already in text.size(), so just the growth is added: 1 for a newline,
        // 5 for 0x1B.
        if (needs_escape(byte))
            size += escape_size(byte) - 1;
    }
    return size;
}

}  // namespace

std::string json_string_body(std::string_view text) {
    std::string out;
    out.reserve(escaped_size(text));
    append_escaped(text, out);
    return out;
}

std::size_t json_quoted_size(std::string_view bytes) {
    // Starts with the two quotes. An ill-formed sequence then counts as the three bytes of its
    // replacement, however many bytes it had.
    std::size_t size = 2;
    walk_lossy(
        bytes, [&](std::string_view text) { size += escaped_size(text); },
        [&] { size += kReplacementUtf8.size(); });
    return size;
}

void append_json_quoted(std::string_view bytes, std::string& out) {
    out += '"';
    walk_lossy(
        bytes, [&](std::string_view text) { append_escaped(text, out); },
        [&] { out += kReplacementUtf8; });
    out += '"';
}

std::string json_quoted(std::string_view bytes) {
    std::string out;
    out.reserve(json_quoted_size(bytes));
    append_json_quoted(bytes, out);
    return out;
}

}  // namespace intake::text
