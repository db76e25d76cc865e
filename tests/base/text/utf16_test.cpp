/*
 * Checks the conversions between UTF-8 and UTF-16 or wide strings, from hand-written tables and
 * from one pass over the whole Unicode range. Valid text must survive both directions unchanged,
 * while malformed input must turn into U+FFFD and still leave well-formed output. For broken UTF-8
 * the yardstick is decode_lossy: going through UTF-16 and back has to give the same bytes as
 * decoding directly.
 */
#include "base/text/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text/lossy_utf8.hpp"

namespace utf16 {

using intake::text::is_valid_utf16;
using intake::text::utf16_to_utf8;
using intake::text::utf8_to_utf16;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf16, ValidTextConvertsBothWaysUnchanged) {
    // The explicit length 3 keeps the embedded NUL, at which a plain literal would end.
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // either side of the surrogates
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},  // U+10000, the first pair
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // U+1F600
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF, the last pair
        {"C:\\Program Files\\Temp dir \xC3\xA4\xC3\xB6",
         u"C:\\Program Files\\Temp dir \u00E4\u00F6"},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(utf8_to_utf16(utf8), utf16) << testing::PrintToString(utf8);
        EXPECT_EQ(utf16_to_utf8(utf16), utf8) << testing::PrintToString(utf8);
        EXPECT_TRUE(is_valid_utf16(utf16)) << testing::PrintToString(utf8);
    }
}

TEST(Utf16, EveryScalarValueRoundTrips) {
    std::string utf8;
    std::size_t expected_units = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values; alone they would only add more U+FFFD to the text.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Above U+FFFF the pair is built by hand, independently of the code under test: U+1F600
        // less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200
        // give DE00.
        utf8 += utf16_to_utf8(
            c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                        : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))});
        expected_units += c < 0x10000 ? 1 : 2;
    }
    ASSERT_TRUE(intake::text::is_valid_utf8(utf8));
    const std::u16string utf16 = utf8_to_utf16(utf8);
    EXPECT_EQ(utf16.size(), expected_units);
    EXPECT_TRUE(is_valid_utf16(utf16));
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of over four million
    // bytes.
    EXPECT_TRUE(utf16_to_utf8(utf16) == utf8);
}

TEST(Utf16, EachLoneSurrogateBecomesOneReplacement) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"a\xD800", "a" + R},                            // high at the end
        {u"\xDC00z", R + "z"},                            // low with no high before it
        {u"\xD800z", R + "z"},                            // high followed by no low
        {u"\xDC00\xD800", R + R},                         // a pair the wrong way round
        {u"\xD800\xD800\xDC00", R + "\xF0\x90\x80\x80"},  // the second high pairs
        {u"\xD83D\xDE00\xDE00", "\xF0\x9F\x98\x80" + R},  // a low after a pair
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(utf16_to_utf8(utf16), utf8) << testing::PrintToString(utf8);
        EXPECT_FALSE(is_valid_utf16(utf16)) << testing::PrintToString(utf8);
    }
}

TEST(Utf16, InvalidUtf8IsReplacedWhereDecodeLossyReplacesIt) {
    // The first literal is split because B is a hex digit and would be read into the escape.
    const std::string cases[] = {
        "A\xFF"
        "B",
        "\xE2\x82x",
        "\xC0\x80",
        "\xF4\x90\x80\x80",
        "cut \xF0\x9F\x98",
        // An encoded surrogate must not turn into a lone UTF-16 surrogate.
        "\xED\xA0\x80\xED\xB0\x80",
    };
    for (const std::string& bytes : cases) {
        const std::u16string utf16 = utf8_to_utf16(bytes);
        EXPECT_TRUE(is_valid_utf16(utf16)) << testing::PrintToString(bytes);
        // Validity alone would not notice a wrong number of replacements; this comparison does.
        EXPECT_EQ(utf16_to_utf8(utf16), intake::text::decode_lossy(bytes))
            << testing::PrintToString(bytes);
    }
}

TEST(Utf16, WideIsUtf16WhereWcharHas16BitsElseCodePoints) {
    const std::string text = "\xC3\xA4\xF0\x9F\x98\x80";  // U+00E4 U+1F600
    const std::wstring wide = intake::text::utf8_to_wide(text);
    // Outside a template both branches are still compiled, so the explicit casts must be accepted
    // at either width.
    if constexpr (sizeof(wchar_t) == 2) {
        EXPECT_EQ(wide, (std::wstring{wchar_t(0xE4), wchar_t(0xD83D), wchar_t(0xDE00)}));
    } else {
        EXPECT_EQ(wide, (std::wstring{wchar_t(0xE4), wchar_t(0x1F600)}));
    }
    EXPECT_EQ(intake::text::wide_to_utf8(wide), text);
    EXPECT_EQ(intake::text::utf8_to_wide("bad \xFF"), L"bad \xFFFD");
    // A lone low surrogate is an error at both widths, as a stray unit or as a code point that is
    // no scalar value.
    EXPECT_EQ(intake::text::wide_to_utf8(std::wstring{L'x', wchar_t(0xDC00)}), "x" + R);
}

}  // namespace utf16
