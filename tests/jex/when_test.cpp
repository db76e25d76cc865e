#include "jex/when.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono;

// 2026-03-01T12:00:00Z
const jex::Seconds kNow = sys_days{year{2026} / March / 1} + hours{12};

TEST(JexWhen, AcceptedFormsGiveTheDueTime) {
    const struct {
        std::string when;
        std::string due;
    } cases[] = {
        {"+1s", "2026-03-01T12:00:01Z"},
        {"+90s", "2026-03-01T12:01:30Z"},
        {"+1m", "2026-03-01T12:01:00Z"},
        {"+1h", "2026-03-01T13:00:00Z"},
        {"+12h", "2026-03-02T00:00:00Z"},
        {"+1d", "2026-03-02T12:00:00Z"},
        {"+365d", "2027-03-01T12:00:00Z"},
        {"+007m", "2026-03-01T12:07:00Z"},
        {"2026-12-31T23:59:00Z", "2026-12-31T23:59:00Z"},
        {"2026-03-01T12:00:01Z", "2026-03-01T12:00:01Z"},
        {"2028-02-29T00:00:00Z", "2028-02-29T00:00:00Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const auto due = jex::parse_when(c.when, kNow);
        ASSERT_TRUE(due) << due.error().debug();
        EXPECT_EQ(jex::format_iso_utc(due.value()), c.due);
    }
}

TEST(JexWhen, RefusedFormsSayWhy) {
    const struct {
        std::string when;
        std::string reason;
    } cases[] = {
        {"", "expected +<count><unit>"},
        {"+", "expected +<count><unit>"},
        {"+h", "expected +<count><unit>"},
        {"+1", "expected +<count><unit>"},
        {"1h", "expected +<count><unit>"},
        {"+1H", "expected +<count><unit>"},
        {"+1w", "expected +<count><unit>"},
        {"+1.5h", "expected +<count><unit>"},
        {"+-1h", "expected +<count><unit>"},
        {"++1h", "expected +<count><unit>"},
        {"+ 1h", "expected +<count><unit>"},
        {"+1h ", "expected +<count><unit>"},
        {"+1hh", "expected +<count><unit>"},
        {"-1h", "expected +<count><unit>"},
        {"+0s", "must be positive"},
        {"+000h", "must be positive"},
        // Overflows a 64-bit count, then overflows only once multiplied, then the year 9999.
        {"+99999999999999999999999s", "past 9999-12-31T23:59:59Z"},
        {"+9223372036854775807d", "past 9999-12-31T23:59:59Z"},
        {"+3000000d", "past 9999-12-31T23:59:59Z"},
        {"2026-12-31 23:59:00Z", "expected +<count><unit>"},
        {"2026-12-31T23:59:00", "expected +<count><unit>"},
        {"2026-12-31T23:59Z", "expected +<count><unit>"},
        {"2026-12-31T23:59:00+01:00", "expected +<count><unit>"},
        {"2026-12-31t23:59:00z", "expected +<count><unit>"},
        {"2026-1a-31T23:59:00Z", "expected +<count><unit>"},
        {"2026-13-01T00:00:00Z", "no such date or time"},
        {"2026-02-29T00:00:00Z", "no such date or time"},
        {"2026-04-31T00:00:00Z", "no such date or time"},
        {"2026-12-31T24:00:00Z", "no such date or time"},
        {"2026-12-31T23:60:00Z", "no such date or time"},
        {"2026-12-31T23:59:60Z", "no such date or time"},
        {"2026-03-01T12:00:00Z", "not in the future"},
        {"2020-01-01T00:00:00Z", "not in the future"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const auto due = jex::parse_when(c.when, kNow);
        ASSERT_FALSE(due) << jex::format_iso_utc(due.value());
        EXPECT_EQ(due.error().kind(), intake::ErrorKind::InvalidInput);
        const std::string text = due.error().display();
        EXPECT_NE(text.find("bad WHEN \"" + c.when + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

TEST(JexWhen, FormatsPaddedUtcTimes) {
    EXPECT_EQ(jex::format_iso_utc(jex::Seconds{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(
        jex::format_iso_utc(sys_days{year{812} / May / 9} + hours{3} + minutes{4} + seconds{5}),
        "0812-05-09T03:04:05Z");
    EXPECT_EQ(jex::format_iso_utc(sys_days{year{2024} / February / 29} + hours{23} + minutes{59} +
                                  seconds{59}),
              "2024-02-29T23:59:59Z");
}

}  // namespace
