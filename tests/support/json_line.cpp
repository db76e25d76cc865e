#include "tests/support/json_line.hpp"

#include <cstdint>

#include "base/text/lossy_utf8.hpp"

namespace test_support {

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonObject> object() {
        if (!take('{'))
            return std::nullopt;
        JsonObject result;
        if (take('}'))
            return at_end() ? std::optional(result) : std::nullopt;
        while (true) {
            auto key = string();
            if (!key || !take(':'))
                return std::nullopt;
            std::optional<JsonValue> value;
            if (peek() == '"') {
                if (auto text = string())
                    value = std::move(*text);
            } else if (peek() == '[') {
                if (auto texts = strings())
                    value = std::move(*texts);
            } else {
                value = number();
            }
            if (!value || result.contains(*key))
                return std::nullopt;
            result.emplace(std::move(*key), std::move(*value));
            if (take('}'))
                return at_end() ? std::optional(result) : std::nullopt;
            if (!take(','))
                return std::nullopt;
        }
    }

  private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool take(char c) {
        if (peek() != c || pos_ >= text_.size())
            return false;
        ++pos_;
        return true;
    }
    bool at_end() const { return pos_ == text_.size(); }

    std::optional<std::vector<std::string>> strings() {
        if (!take('['))
            return std::nullopt;
        std::vector<std::string> result;
        if (take(']'))
            return result;
        while (true) {
            auto text = string();
            if (!text)
                return std::nullopt;
            result.push_back(std::move(*text));
            if (take(']'))
                return result;
            if (!take(','))
                return std::nullopt;
        }
    }

    std::optional<JsonValue> number() {
        const std::size_t start = pos_;
        long long value = 0;
        while (peek() >= '0' && peek() <= '9')
            value = value * 10 + (text_[pos_++] - '0');
        if (pos_ == start || (text_[start] == '0' && pos_ - start > 1))
            return std::nullopt;
        if (!take('.'))
            return value;
        const std::size_t fraction = pos_;
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
        if (pos_ == fraction)
            return std::nullopt;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::uint32_t> hex4() {
        if (text_.size() - pos_ < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::optional<std::string> string() {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        while (true) {
            if (at_end())
                return std::nullopt;
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end())
                return std::nullopt;
            switch (text_[pos_++]) {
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
                    auto unit = hex4();
                    if (!unit)
                        return std::nullopt;
                    std::uint32_t cp = *unit;
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return std::nullopt;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!take('\\') || !take('u'))
                            return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF)
                            return std::nullopt;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonObject> parse_json_line(std::string_view line) {
    if (!intake::text::is_valid_utf8(line))
        return std::nullopt;
    return Reader(line).object();
}

}  // namespace test_support
