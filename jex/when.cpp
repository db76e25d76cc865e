#include "jex/when.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/text/debug_quote.hpp"

namespace jex {
namespace {

using intake::Error;
using intake::ErrorKind;
using namespace std::chrono;

constexpr std::string_view kForms =
    "expected +<count><unit> with unit s, m, h or d (e.g. +90s, +1h), or a UTC time like "
    "2026-12-31T23:59:00Z";

// The last second the ISO form can show with four year digits.
constexpr Seconds kLatest =
    sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};

Error bad_when(std::string_view when, std::string_view why) {
    return Error::custom(ErrorKind::InvalidInput,
                         "bad WHEN " + intake::text::debug_quoted(when) + ": " + std::string(why));
}

std::optional<std::int64_t> unit_seconds(char unit) {
    switch (unit) {
        case 's':
            return 1;
        case 'm':
            return 60;
        case 'h':
            return 3600;
        case 'd':
            return 86400;
        default:
            return std::nullopt;
    }
}

bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Digits known to be 0-9 and few enough to fit.
int digits_value(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

intake::Result<Seconds> parse_offset(std::string_view when, Seconds now) {
    const std::string_view count_text = when.substr(1, when.size() - 2);
    const auto unit = unit_seconds(when.back());
    if (!unit || !all_digits(count_text))
        return bad_when(when, kForms);

    std::uint64_t count = 0;
    const std::errc ec =
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), count).ec;
    const std::uint64_t room =
        now < kLatest ? static_cast<std::uint64_t>((kLatest - now).count()) : 0;
    // All digits, so the only way from_chars can fail is a count too large for any time.
    if (ec == std::errc::result_out_of_range || count > room / *unit)
        return bad_when(when, "that is past 9999-12-31T23:59:59Z");
    if (count == 0)
        return bad_when(when, "the count must be positive");
    return now + seconds{static_cast<std::int64_t>(count) * *unit};
}

intake::Result<Seconds> parse_utc_time(std::string_view when, Seconds now) {
    // YYYY-MM-DDTHH:MM:SSZ
    //  0    5  8  11 14 17
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (when.size() != kShape.size())
        return bad_when(when, kForms);
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool fits =
            kShape[i] == 'd' ? (when[i] >= '0' && when[i] <= '9') : when[i] == kShape[i];
        if (!fits)
            return bad_when(when, kForms);
    }
    const year_month_day date{year{digits_value(when.substr(0, 4))},
                              month{static_cast<unsigned>(digits_value(when.substr(5, 2)))},
                              day{static_cast<unsigned>(digits_value(when.substr(8, 2)))}};
    const int hour = digits_value(when.substr(11, 2));
    const int minute = digits_value(when.substr(14, 2));
    const int second = digits_value(when.substr(17, 2));
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return bad_when(when, "no such date or time");
    }
    const Seconds due = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    if (due <= now)
        return bad_when(when, "that time is not in the future");
    return due;
}

}  // namespace

intake::Result<Seconds> parse_when(std::string_view when, Seconds now) {
    if (when.size() >= 2 && when.front() == '+')
        return parse_offset(when, now);
    return parse_utc_time(when, now);
}

std::string format_iso_utc(Seconds time) {
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buffer;
}

}  // namespace jex
