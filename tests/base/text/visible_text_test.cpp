// Text as the human report shows it: readable lines, and nothing a terminal would obey.

#include "base/text/visible_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/text/debug_quote.hpp"

namespace intake::text {
namespace {

TEST(VisibleText, ShowsEveryControlCharacterButLineEndsAndTabs) {
    using namespace std::string_literals;
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain text, C:\\path, \\u{1b} as written", "plain text, C:\\path, \\u{1b} as written"},
        {"lines\nand\ttabs\r\nstay\n", "lines\nand\ttabs\r\nstay\n"},
        // A carriage return on its own would let what follows overwrite the line.
        {"50%\r100%\r", "50%\\r100%\\r"},
        {"\r\r\n", "\\r\r\n"},
        {"\x1b[2J\x1b[Hchecks: 3 passed", "\\u{1b}[2J\\u{1b}[Hchecks: 3 passed"},
        {"\0\x01\x07\x08\x0b\x0c\x1f"s, "\\0\\u{1}\\u{7}\\u{8}\\u{b}\\u{c}\\u{1f}"},
        {"\x7f", "\\u{7f}"},
        // C1 controls: U+0080, U+009B (CSI), U+009F; U+00A0 is text again.
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u{80}\\u{9b}\\u{9f}\xC2\xA0"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Bytes that are not UTF-8, a lone 9B among them (CSI to an 8-bit terminal), become
        // U+FFFD; a carriage return before one is on its own.
        {"a\x9B"
         "b\xFF\xC0\x80",
         "a" + R + "b" + R + R + R},
        {"\r\xFF\n", "\\r" + R + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_quoted(c.text));
        EXPECT_EQ(debug_quoted(visible_text(c.text)), debug_quoted(c.shown));
        std::ostringstream written;
        write_visible(c.text, written);
        EXPECT_EQ(written.str(), visible_text(c.text));
    }
}

// A diagnostic that quotes a path stays one line: line ends are escaped too, tabs stay.
TEST(VisibleText, AVisibleLineHasNoLineEnd) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"/tmp/a\nwarning: forged", "/tmp/a\\nwarning: forged"},
        {"a\r\nb\rc\td", "a\\r\\nb\\rc\td"},
        {"\x1b[31mred\xFF", "\\u{1b}[31mred\xEF\xBF\xBD"},
        {"C:\\path\\", "C:\\path\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_quoted(c.text));
        EXPECT_EQ(debug_quoted(visible_line(c.text)), debug_quoted(c.shown));
    }
}

}  // namespace
}  // namespace intake::text
