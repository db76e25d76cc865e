#include "jex/alarm.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text/debug_quote.hpp"

namespace {

using namespace std::chrono;

TEST(JexAlarm, AgentIdsThatCouldSteerAFileOrGarbleAreRefused) {
    using namespace std::string_literals;
    const struct {
        std::string agent_id;
        std::string problem;  // empty: accepted
    } cases[] = {
        {"test-id", ""},
        {"agent 7.b_c:d", ""},
        {"..", ""},  // harmless: the id never becomes part of a path
        {"\xC3\xA9quipe", ""},
        {"", "empty"},
        {"a/b", "path separator"},
        {"../etc", "path separator"},
        {"a\\b", "path separator"},
        {"a\nb", "control character"},
        {"a\0b"s, "control character"},
        {"a\x7f", "control character"},
        {"a\xFF", "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(intake::text::debug_quoted(c.agent_id));
        const auto problem = jex::agent_id_problem(c.agent_id);
        if (c.problem.empty()) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

TEST(JexAlarm, BlankMeansOnlyAsciiWhiteSpace) {
    for (const std::string body : {"", " ", "\n", " \t\r\n\v\f "}) {
        EXPECT_TRUE(jex::is_blank(body)) << intake::text::debug_quoted(body);
    }
    using namespace std::string_literals;
    for (const std::string& body : {"x"s, " x "s, "\n.\n"s, "\xC2\xA0"s, "\0"s}) {
        EXPECT_FALSE(jex::is_blank(body)) << intake::text::debug_quoted(body);
    }
}

TEST(JexAlarm, IdIsTheCreationTimeAndSixteenHexDigits) {
    const jex::Seconds created = sys_days{year{2026} / December / 31} + hours{23} + minutes{59};
    EXPECT_EQ(jex::format_alarm_id(created, 0x0123456789abcdefULL),
              "20261231T235900Z-0123456789abcdef");
    EXPECT_EQ(jex::format_alarm_id(created, 0), "20261231T235900Z-0000000000000000");
    EXPECT_EQ(jex::format_alarm_id(created, ~0ULL), "20261231T235900Z-ffffffffffffffff");
}

TEST(JexAlarm, JsonHoldsEveryFieldEscaped) {
    const jex::Seconds created = sys_days{year{2026} / March / 1} + hours{12};
    const jex::Alarm alarm{"20260301T120000Z-00000000000000ff", "agent \"7\"", created,
                           created + hours{1}, "line 1\nC:\\path \xFF"};
    EXPECT_EQ(jex::alarm_json(alarm),
              "{\n"
              "  \"id\": \"20260301T120000Z-00000000000000ff\",\n"
              "  \"agent_id\": \"agent \\\"7\\\"\",\n"
              "  \"created\": \"2026-03-01T12:00:00Z\",\n"
              "  \"due\": \"2026-03-01T13:00:00Z\",\n"
              "  \"body\": \"line 1\\nC:\\\\path \xEF\xBF\xBD\"\n"
              "}\n");
}

}  // namespace
