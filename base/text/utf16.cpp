/*
 * Converts between UTF-8 and UTF-16 or wchar_t by way of single code points. Towards UTF-16, the
 * input first goes through decode_lossy(), so for_each_code_point() can decode without checks of
 * its own, and append_utf16() splits what needs a surrogate pair. The other way, from_utf16()
 * joins pairs and replaces lone surrogates before append_utf8() sees them. The wide functions
 * choose by the size of wchar_t: they share the UTF-16 templates at two bytes and otherwise treat
 * each unit as one code point.
 */
#include "base/text/utf16.hpp"

#include <cstdint>

#include "base/text/lossy_utf8.hpp"

namespace intake::text {
namespace {

constexpr char32_t kReplacementCodePoint = 0xFFFD;

constexpr bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool is_scalar_value(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// `c` must be a scalar value: a surrogate would be encoded as three ill-formed bytes, so callers
// replace it first. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Calls `emit` with each code point of well-formed UTF-8.
template <class Emit>
void for_each_code_point(std::string_view valid, Emit emit) {
    // No bounds or continuation checks follow: a sequence cut short at the end would make the
    // inner loop read past the view. Callers therefore pass decode_lossy() output.
    const auto* data = reinterpret_cast<const unsigned char*>(valid.data());
    std::size_t i = 0;
    while (i < valid.size()) {
        const unsigned char lead = data[i];
        char32_t c;
        int more;
        if (lead < 0x80) {
            c = lead;
            more = 0;
        } else if (lead < 0xE0) {
            c = lead & 0x1F;
            more = 1;
        } else if (lead < 0xF0) {
            c = lead & 0x0F;
            more = 2;
        } else {
            c = lead & 0x07;
            more = 3;
        }
        ++i;
        for (int k = 0; k < more; ++k, ++i)
            c = (c << 6) | (data[i] & 0x3F);
        emit(c);
    }
}

template <class Unit>
void append_utf16(std::basic_string<Unit>& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<Unit>(c);
    } else {
        // What remains after the subtraction fits 20 bits, ten for each surrogate: U+1F600 leaves
        // 0xF600, which gives D83D DE00.
        c -= 0x10000;
        out += static_cast<Unit>(0xD800 + (c >> 10));
        out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    }
}

template <class Unit>
std::basic_string<Unit> to_utf16(std::string_view utf8) {
    std::basic_string<Unit> out;
    // Enough for any input: one to three bytes become one unit, four become two, and each
    // ill-formed sequence of at least one byte becomes one.
    out.reserve(utf8.size());
    // Ill-formed input is made well-formed first, so the replacements fall where decode_lossy
    // puts them.
    for_each_code_point(decode_lossy(utf8), [&](char32_t c) { append_utf16(out, c); });
    return out;
}

template <class Unit>
std::string from_utf16(std::basic_string_view<Unit> units) {
    std::string out;
    // A starting size, not a bound: a unit outside ASCII takes up to three bytes.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
        if (is_high_surrogate(unit) && i + 1 < units.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
            if (is_low_surrogate(next)) {
                // The reverse of append_utf16(): D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // U+1F600. The extra step of `i` keeps the low half from being read again as a
                // lone surrogate.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner is replaced alone, and the unit after it is
        // examined in its own turn, so ordinary text there is kept.
        append_utf8(
            out, is_high_surrogate(unit) || is_low_surrogate(unit) ? kReplacementCodePoint : unit);
    }
    return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
    return to_utf16<char16_t>(utf8);
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    return from_utf16(utf16);
}

bool is_valid_utf16(std::u16string_view utf16) {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        // A low surrogate met here has no high one before it, since the step below skips the
        // second half of every pair.
        if (is_low_surrogate(utf16[i]))
            return false;
        if (is_high_surrogate(utf16[i])) {
            if (i + 1 == utf16.size() || !is_low_surrogate(utf16[i + 1]))
                return false;
            ++i;
        }
    }
    return true;
}

std::wstring utf8_to_wide(std::string_view utf8) {
    // Outside a template, `if constexpr` still has the branch not taken checked by the compiler,
    // so both must compile on every platform.
    if constexpr (sizeof(wchar_t) == 2) {
        return to_utf16<wchar_t>(utf8);
    } else {
        std::wstring out;
        out.reserve(utf8.size());
        for_each_code_point(decode_lossy(utf8),
                            [&](char32_t c) { out += static_cast<wchar_t>(c); });
        return out;
    }
}

std::string wide_to_utf8(std::wstring_view wide) {
    if constexpr (sizeof(wchar_t) == 2) {
        return from_utf16(wide);
    } else {
        std::string out;
        out.reserve(wide.size());
        for (const wchar_t unit : wide) {
            // A negative wchar_t turns into a huge value here and so fails the range check.
            // Surrogates are not joined in this branch: a pair gives two replacements.
            const auto c = static_cast<char32_t>(unit);
            append_utf8(out, is_scalar_value(c) ? c : kReplacementCodePoint);
        }
        return out;
    }
}

}  // namespace intake::text
