/*
 * Formats a duration as decimal seconds using integer arithmetic alone, so neither rounding nor a
 * locale comes into it.
 */
#include "base/text/seconds_text.hpp"

namespace intake::text {

std::string seconds_text(std::chrono::nanoseconds time, Decimals decimals) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    // The sign is kept apart because -500 / 1000 is 0, which would lose it; this way -500 ms gives
    // "-0.500".
    const bool negative = milliseconds < 0;
    const auto magnitude = negative ? -milliseconds : milliseconds;
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 1000);
    // Adding 1000 keeps leading zeros: 45 becomes "1045", then "045".
    std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
    // For "000" the search gives npos, and npos + 1 wraps to 0, so everything is erased and no '.'
    // follows.
    if (decimals == Decimals::Shortest)
        fraction.erase(fraction.find_last_not_of('0') + 1);
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

}  // namespace intake::text
