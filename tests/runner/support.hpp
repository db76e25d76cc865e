#pragma once

// Drives run() in process over small tables of fake checks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/this_process/lifetime.hpp"
#include "runner/check.hpp"
#include "runner/settings.hpp"
#include "tests/support/json_line.hpp"
#include "tests/support/scoped_variable.hpp"

namespace intake::runner::testing {

inline constexpr const char* kFakeFile = "fake/checks.cpp";

// An entry at line `line` of kFakeFile, columns 5 to 2 of the line two below.
CheckEntry make_entry(std::string_view name, void (*run)(), unsigned line = 1);

struct RunOutput {
    int code;
    std::string out;
    std::string err;
};

RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments);
// In `process`, the test's own process lifetime.
RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments,
                    this_process::ProcessLifetime& process);

// The report with its measured times taken out, for comparing it whole: the JSON field
// ,"time":S.SSS and the human report's " (S.SSSs)".
std::string without_times(std::string report);

// The lines of the text, without their line ends.
std::vector<std::string> lines_of(std::string_view text);

using test_support::JsonObject;
using test_support::JsonValue;
using test_support::parse_json_line;
using test_support::ScopedVariable;

}  // namespace intake::runner::testing
