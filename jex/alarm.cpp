#include "jex/alarm.hpp"

#include <cstdio>

#include "base/text/json_string.hpp"
#include "base/text/lossy_utf8.hpp"

namespace jex {

std::optional<std::string> agent_id_problem(std::string_view agent_id) {
    if (agent_id.empty())
        return "the agent id is empty";
    if (!intake::text::is_valid_utf8(agent_id))
        return "the agent id is not valid UTF-8";
    for (const char c : agent_id) {
        if (c == '/' || c == '\\')
            return "the agent id contains a path separator";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "the agent id contains a control character";
        }
    }
    return std::nullopt;
}

bool is_blank(std::string_view body) {
    return body.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

std::string format_alarm_id(Seconds created, std::uint64_t random_bits) {
    std::string stamp = format_iso_utc(created);  // 2026-12-31T23:59:00Z
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(random_bits));
    return stamp + suffix;
}

std::string alarm_json(const Alarm& alarm) {
    std::string out = "{\n";
    out += "  \"id\": " + intake::text::json_quoted(alarm.id) + ",\n";
    out += "  \"agent_id\": " + intake::text::json_quoted(alarm.agent_id) + ",\n";
    out += "  \"created\": " + intake::text::json_quoted(format_iso_utc(alarm.created)) + ",\n";
    out += "  \"due\": " + intake::text::json_quoted(format_iso_utc(alarm.due)) + ",\n";
    out += "  \"body\": " + intake::text::json_quoted(alarm.body) + "\n";
    out += "}\n";
    return out;
}

}  // namespace jex
