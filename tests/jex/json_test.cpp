#include "jex/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/debug_quote.hpp"

namespace {

TEST(JexJson, QuotesAnyBytesAsAValidJsonString) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\nb\r\nc\td\be\ff", R"("a\nb\r\nc\td\be\ff")"},
        {"nul\0end"s, R"("nul\u0000end")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        // Slashes need no escape; a Windows path keeps its back slashes, doubled.
        {"C:\\Users/me", R"("C:\\Users/me")"},
        // Text beyond ASCII is kept as UTF-8.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Ill-formed UTF-8: one U+FFFD per maximal ill-formed sequence.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(intake::text::debug_quoted(c.bytes));
        EXPECT_EQ(jex::json_quoted(c.bytes), c.json);
    }
}

}  // namespace
