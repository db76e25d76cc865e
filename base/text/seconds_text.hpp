#pragma once

// A span of time as seconds in text, with a '.' whatever the locale.

#include <chrono>
#include <string>

namespace intake::text {

enum class Decimals {
    Three,     // always three fraction digits, for times that are compared: "12.345", "1.500"
    Shortest,  // whole seconds, or up to three fraction digits without trailing zeros: "1.5"
};

// Whole milliseconds; what is below a millisecond is dropped.
std::string seconds_text(std::chrono::nanoseconds time, Decimals decimals = Decimals::Three);

}  // namespace intake::text
