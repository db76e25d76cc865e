#include "text/json_string.hpp"

#include <cstdio>

#include "text/lossy_utf8.hpp"

namespace intake::text {

std::string json_string_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string json_quoted(std::string_view bytes) {
    std::string decoded;
    if (!is_valid_utf8(bytes)) {
        decoded = decode_lossy(bytes);
        bytes = decoded;
    }
    return '"' + json_string_body(bytes) + '"';
}

}  // namespace intake::text
