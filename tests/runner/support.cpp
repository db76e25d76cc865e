#include "tests/runner/support.hpp"

#include <cstdlib>
#include <regex>
#include <sstream>

#include "runner/runner.hpp"

namespace intake::runner::testing {

CheckEntry make_entry(std::string_view name, void (*run)(), unsigned line) {
    CheckEntry entry{};
    entry.name = name;
    entry.position = {kFakeFile, line, 5, line + 2, 2};
    entry.run = run;
    return entry;
}

RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(table, arguments, out, err);
    return {code, out.str(), err.str()};
}

RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments,
                    this_process::ProcessLifetime& process) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(table, arguments, out, err, {}, false, process);
    return {code, out.str(), err.str()};
}

std::string without_times(std::string report) {
    static const std::regex times(R"(,"time":[0-9]+\.[0-9]{3}| \([0-9]+\.[0-9]{3}s\))");
    return std::regex_replace(report, times, "");
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace intake::runner::testing
