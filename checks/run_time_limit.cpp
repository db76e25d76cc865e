#include "checks/run_time_limit.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "text/debug_quote.hpp"

namespace intake::checks {

Result<std::chrono::milliseconds> parse_run_timeout(std::optional<std::string_view> value) {
    if (!value)
        return std::chrono::milliseconds(kDefaultRunTimeout);
    std::uint32_t seconds = 0;
    const char* begin = value->data();
    const char* end = begin + value->size();
    const auto [stop, error] = std::from_chars(begin, end, seconds);
    // A whole day is far beyond any sensible run and keeps the milliseconds in range.
    constexpr std::uint32_t kMaxSeconds = 24 * 60 * 60;
    if (value->empty() || error != std::errc() || stop != end || seconds > kMaxSeconds) {
        return Error::custom(ErrorKind::InvalidInput,
                             std::string(kRunTimeoutVariable) + " must be a whole number of " +
                                 "seconds from 0 (no limit) to 86400, not " +
                                 text::shown_value(*value));
    }
    return std::chrono::milliseconds(std::chrono::seconds(seconds));
}

}  // namespace intake::checks
