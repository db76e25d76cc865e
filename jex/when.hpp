#pragma once

// When an alarm is due: "+<count><unit>" from now (unit s, m, h or d), or a UTC time
// "YYYY-MM-DDTHH:MM:SSZ" that lies ahead.

#include <chrono>
#include <string>
#include <string_view>

#include "base/errors/result.hpp"

namespace jex {

using Seconds = std::chrono::sys_seconds;

// The due time for `when`, read against `now`. An InvalidInput error whose text says what is
// wrong: the form, a zero count, or a time that is not ahead or lies past year 9999.
intake::Result<Seconds> parse_when(std::string_view when, Seconds now);

// "2026-12-31T23:59:00Z". For years 0 to 9999.
std::string format_iso_utc(Seconds time);

}  // namespace jex
