#pragma once

// A strict reader for the report's JSON lines: one flat object of strings and numbers. A whole
// number is read as a number; one with a fraction ("0.125") keeps its text.
// It rejects what a JSON parser would (raw control characters, bad escapes, lone surrogates,
// ill-formed UTF-8, trailing text), so a report line it reads is valid JSON.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace test_support {

using JsonValue = std::variant<std::string, long long>;
using JsonObject = std::map<std::string, JsonValue>;

std::optional<JsonObject> parse_json_line(std::string_view line);

}  // namespace test_support
