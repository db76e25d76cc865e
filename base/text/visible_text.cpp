/*
 * Makes control characters visible in text meant for display and leaves tabs alone. walk_lossy()
 * splits the bytes into well-formed runs and ill-formed sequences, and put_visible_run() breaks
 * each run around its controls. The output leaves in pieces through `put`, a callable that each
 * public function supplies, so the same code feeds a stream or a string. LineEnds decides whether
 * line breaks survive or are escaped too.
 */
#include "base/text/visible_text.hpp"

#include "base/text/lossy_utf8.hpp"

namespace intake::text {

namespace {

// A C1 control is U+0080 to U+009F, in UTF-8 the two bytes C2 80 to C2 9F.
bool opens_c1_control(std::string_view text, std::size_t i) {
    // In well-formed text the byte after C2 is at least 80, so the upper bound suffices; C2 A0,
    // the no-break space, is left as it is.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// `put` must use the piece before it returns, since the longer escapes sit in a local buffer.
void put_escape(unsigned code, auto& put) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (code == '\r') {
        put(std::string_view("\\r"));
    } else if (code == '\n') {
        put(std::string_view("\\n"));
    } else if (code == 0) {
        put(std::string_view("\\0"));
    } else {
        // At most 0x9F, without leading zeros as in \u{1b}.
        char escape[6] = {'\\', 'u', '{'};
        std::size_t size = 3;
        if (code >= 0x10)
            escape[size++] = kHex[code >> 4];
        escape[size++] = kHex[code & 0xF];
        escape[size++] = '}';
        put(std::string_view(escape, size));
    }
}

// Line ends are LF and CR LF. A CR by itself is escaped under either setting.
enum class LineEnds { Kept, Escaped };

// Well-formed text with its controls escaped, runs that need nothing in one piece.
void put_visible_run(std::string_view text, LineEnds line_ends, auto& put) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        std::size_t length = 1;
        if (byte < 0x20) {
            // CR counts just when LF follows within the same run: "a\r\nb" can keep both, while in
            // "a\rb" the CR is escaped.
            const bool line_end =
                byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
            if (byte == '\t' || (line_end && line_ends == LineEnds::Kept))
                continue;
            code = byte;
        } else if (byte == 0x7F) {
            code = byte;
        } else if (opens_c1_control(text, i)) {
            code = static_cast<unsigned char>(text[i + 1]);
            length = 2;
        } else {
            continue;
        }
        put(text.substr(run_start, i - run_start));
        put_escape(code, put);
        // Steps over the second byte of a C1 control, which would otherwise be looked at as a
        // character of its own; the loop adds the remaining step.
        i += length - 1;
        run_start = i + 1;
    }
    put(text.substr(run_start));
}

void put_visible(std::string_view bytes, LineEnds line_ends, auto& put) {
    walk_lossy(
        bytes, [&](std::string_view text) { put_visible_run(text, line_ends, put); },
        [&] { put(kReplacementUtf8); });
}

}  // namespace

// Writes each piece straight to the stream, without building the whole text in memory.
void write_visible(std::string_view text, std::ostream& out) {
    auto put = [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    };
    put_visible(text, LineEnds::Kept, put);
}

std::string visible_text(std::string_view text) {
    std::string out;
    auto put = [&](std::string_view piece) { out.append(piece); };
    put_visible(text, LineEnds::Kept, put);
    return out;
}

std::string visible_line(std::string_view text) {
    std::string out;
    auto put = [&](std::string_view piece) { out.append(piece); };
    // With line ends escaped as well, the result has no line break, whatever the input holds.
    put_visible(text, LineEnds::Escaped, put);
    return out;
}

}  // namespace intake::text
