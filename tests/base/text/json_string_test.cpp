// Text as JSON strings: what is escaped, and that every result reads back as valid JSON.

#include "base/text/json_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "tests/support/json_line.hpp"

namespace intake::text {
namespace {

TEST(JsonQuoted, QuotesAnyBytesAsAValidJsonString) {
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
        SCOPED_TRACE(debug_quoted(c.bytes));
        EXPECT_EQ(json_quoted(c.bytes), c.json);
        EXPECT_EQ(json_quoted_size(c.bytes), c.json.size());
        std::string line = "{\"m\":";
        append_json_quoted(c.bytes, line);
        EXPECT_EQ(line, "{\"m\":" + c.json);
    }
}

TEST(JsonQuoted, EveryControlCharacterIsEscapedAndReadsBack) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c)
        all_controls += static_cast<char>(c);
    const std::string quoted = json_quoted(all_controls);
    EXPECT_EQ(quoted.substr(0, 14), "\"\\u0000\\u0001\\");
    EXPECT_NE(quoted.find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos) << quoted;
    const auto object = test_support::parse_json_line("{\"m\":" + quoted + "}");
    ASSERT_TRUE(object) << quoted;
    EXPECT_EQ(object->at("m"), test_support::JsonValue(all_controls));
}

TEST(JsonQuoted, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string read_back;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"\x80", fffd},
        {"a\xC3", "a" + fffd},                            // cut short at the end
        {"\xC3(", fffd + "("},                            // cut short mid-text
        {"\xED\xA0\x80", fffd + fffd + fffd},             // an encoded surrogate
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},           // valid: unchanged
    };
    for (const Case& c : cases) {
        const std::string quoted = json_quoted(c.bytes);
        const auto object = test_support::parse_json_line("{\"m\":" + quoted + "}");
        ASSERT_TRUE(object) << quoted;
        EXPECT_EQ(object->at("m"), test_support::JsonValue(c.read_back));
    }
}

TEST(JsonStringBody, EscapesOnlyWhatJsonNeedsAndKeepsOtherBytes) {
    // No quotes added, and bytes are not decoded: the caller decides about ill-formed text.
    EXPECT_EQ(json_string_body("C:/Program Files/\"x\"\n"), "C:/Program Files/\\\"x\\\"\\n");
    EXPECT_EQ(json_string_body("a\xFF"
                               "b"),
              "a\xFF"
              "b");
}

}  // namespace
}  // namespace intake::text
