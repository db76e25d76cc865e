#pragma once

// Drives run() in process over small tables of fake checks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.hpp"

namespace intake::runner::testing {

inline constexpr const char* kFakeFile = "fake/checks.cpp";

// An entry at line `line` of kFakeFile, columns 5 to 2 of the line two below.
CheckEntry make_entry(std::string_view name, CheckResult (*run)(), unsigned line = 1);

struct RunOutput {
    int code;
    std::string out;
    std::string err;
};

RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments);

// The lines of the text, without their line ends.
std::vector<std::string> lines_of(std::string_view text);

// Sets (or with nullopt removes) an environment variable for the lifetime of the object.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, std::optional<std::string> value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace intake::runner::testing
