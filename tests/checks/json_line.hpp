/*
 * Turns one line of JSON text into a map from key to value, both held as strings. A single index
 * walks the line from left to right; the two lambdas in the parser share it by reference, so each
 * step starts where the last one stopped. String values are stored with their escapes decoded,
 * other values as the text they were written in, so 3 and "3" give the same entry. Escapes given
 * as code points go through the UTF-8 encoder.
 */
#pragma once

// Reads one line of the suite's JSON report: a flat object of string and number values.

#include <map>
#include <optional>
#include <string>

namespace test_support {

using JsonObject = std::map<std::string, std::string>;

// The ranges choose one to four bytes. 0x20AC takes three: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give
// E2 82 AC.
inline void append_utf8(std::string& out, unsigned point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// nullopt when the line is not such an object (which a test should report as a fault).
inline std::optional<JsonObject> parse_json_line(const std::string& line) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    // Expects the index on the opening quote and leaves it just past the closing one. On failure
    // the index is not put back, so the caller has to give up on the line.
    const auto read_string = [&]() -> std::optional<std::string> {
        if (i >= line.size() || line[i] != '"')
            return std::nullopt;
        ++i;
        std::string out;
        while (i < line.size() && line[i] != '"') {
            // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the
            // control character test below without this cast.
            const auto byte = static_cast<unsigned char>(line[i]);
            if (byte < 0x20)
                return std::nullopt;  // raw control characters are invalid JSON
            if (line[i] != '\\') {
                out += line[i++];
                continue;
            }
            if (++i >= line.size())
                return std::nullopt;
            // Steps past the escape letter, so the 'u' case finds the index on its first hex
            // digit.
            const char e = line[i++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (i + 4 > line.size())
                        return std::nullopt;
                    unsigned point = std::stoul(line.substr(i, 4), nullptr, 16);
                    i += 4;
                    if (point >= 0xD800 && point < 0xDC00 && line.compare(i, 2, "\\u") == 0) {
                        const unsigned low = std::stoul(line.substr(i + 2, 4), nullptr, 16);
                        // Joins a surrogate pair: for D83D DE00, 0x10000 + (0x3D << 10) + 0x200 is
                        // 0x1F600.
                        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                    append_utf8(out, point);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The loop also stops at the end of the line, which means the string was never closed.
        if (i >= line.size())
            return std::nullopt;
        ++i;
        return out;
    };

    JsonObject object;
    skip_space();
    if (i >= line.size() || line[i++] != '{')
        return std::nullopt;
    skip_space();
    if (i < line.size() && line[i] == '}')
        return object;
    for (;;) {
        skip_space();
        auto key = read_string();
        if (!key)
            return std::nullopt;
        skip_space();
        if (i >= line.size() || line[i++] != ':')
            return std::nullopt;
        skip_space();
        if (i < line.size() && line[i] == '"') {
            auto value = read_string();
            if (!value)
                return std::nullopt;
            // A repeated key keeps its last value.
            object[*key] = *value;
        } else {
            const std::size_t start = i;
            while (i < line.size() && line[i] != ',' && line[i] != '}')
                ++i;
            object[*key] = line.substr(start, i - start);
        }
        skip_space();
        if (i >= line.size())
            return std::nullopt;
        if (line[i] == '}')
            break;
        // After a comma the loop requires another quoted key, so {"a":1,} is refused.
        if (line[i++] != ',')
            return std::nullopt;
    }
    return object;
}

}  // namespace test_support
