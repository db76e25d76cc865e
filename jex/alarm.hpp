#pragma once

// An alarm as jex stores it, and the rules its parts must meet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jex/when.hpp"

namespace jex {

struct Alarm {
    std::string id;
    std::string agent_id;
    Seconds created;
    Seconds due;
    std::string body;  // bytes as given
};

// Why the agent id cannot be used, or nullopt when it can. It must be non-empty UTF-8 without
// path separators or control characters, so that it can never steer where a file goes and
// reads back exactly as given.
std::optional<std::string> agent_id_problem(std::string_view agent_id);

// Whether the body is empty or only ASCII white space.
bool is_blank(std::string_view body);

// "20261231T235900Z-0123456789abcdef": the creation time (so names sort by age) and 64 random
// bits (so two alarms made in the same second do not clash). Safe as a file name everywhere.
std::string format_alarm_id(Seconds created, std::uint64_t random_bits);

// The alarm as a JSON object, ending with a line end.
std::string alarm_json(const Alarm& alarm);

}  // namespace jex
