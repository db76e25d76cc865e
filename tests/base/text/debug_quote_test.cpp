/*
 * Checks how text is quoted for messages: debug_quoted escapes quotes, backslashes, control
 * characters and bad bytes, while shown_value also shortens long text. Expected strings are
 * spelled out by hand or built with in_quotes, which escapes nothing and so suits only text that
 * needs no escape.
 */
#include "base/text/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace {

using intake::text::debug_quoted;

// Appends instead of `"\"" + text`: GCC 12 at -O3 reports a false overlap (-Wrestrict) inside the
// inlined std::string::insert that `const char* + std::string&&` becomes.
std::string in_quotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

TEST(DebugQuoted, EscapesWhatWouldBreakOrHideTheText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"No such file or directory", R"("No such file or directory")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Program Files)", R"("C:\\Program Files")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"bad\xFF"
         "byte",
         R"("bad\xFFbyte")"},
        {"it's", R"("it's")"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(debug_quoted(input), expected) << testing::PrintToString(input);
    }
}

TEST(ShownValue, CutsALongValueBeforeACharacterThatWouldNotFitWhole) {
    // Three-byte characters: the 64-byte limit falls inside the 22nd.
    std::string value;
    // Stops at 192 bytes, which is 64 characters of three bytes. Of these 21 fill 63 bytes, and
    // the 22nd would take bytes 64 to 66, so the cut falls back to 63 and the note gives the full
    // 192.
    while (value.size() < 3 * intake::text::kShownValueBytes)
        value += "\xe2\x82\xac";  // U+20AC
    const std::string shown = intake::text::shown_value(value);
    EXPECT_EQ(shown,
              in_quotes(value.substr(0, 63)) + "... (" + std::to_string(value.size()) + " bytes)");
    // Exactly at the limit the value is shown whole, with no note of its size.
    const std::string full(intake::text::kShownValueBytes, 'a');
    EXPECT_EQ(intake::text::shown_value(full), in_quotes(full));
}

}  // namespace
