#pragma once

// What the end-to-end tests of the built intake-checks share: running it with a temporary
// directory of its own, and reading its report.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/text/lossy_utf8.hpp"
#include "base/text/path_text.hpp"
#include "base/this_process/environment.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "process/command.hpp"
#include "tests/support/json_line.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/test_runs.hpp"

namespace suite_e2e {

namespace fs = std::filesystem;

// U+FFFD in UTF-8, short for the tests' expected texts.
inline const std::string R{intake::text::kReplacementUtf8};

// A line of the JSON report with every value as text: a number keeps its digits, an array of
// texts is its items, each ended by a line feed.
using JsonObject = std::map<std::string, std::string>;

inline constexpr const char* kSuite = INTAKE_TEST_SUITE_PATH;
inline constexpr const char* kFakeJex = INTAKE_TEST_FAKE_JEX_PATH;

inline constexpr const char* kCheckNames[] = {
    "message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"};

struct SuiteRun {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::vector<JsonObject> lines;  // the JSON report, one object a line

    // The check's report line, or an empty object when it did not run.
    JsonObject check(const std::string& name) const {
        for (const auto& line : lines) {
            auto found = line.find("name");
            if (found != line.end() && found->second == name)
                return line;
        }
        return {};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& line : lines) {
            if (line.contains("name"))
                result.push_back(line.at("name"));
        }
        return result;
    }
};

// The report's lines, each checked to be valid JSON; other lines (none are expected) are passed
// over.
inline std::vector<JsonObject> read_report(const std::string& out) {
    std::vector<JsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        const auto parsed = test_support::parse_json_line(line);
        if (!parsed) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        JsonObject object;
        for (const auto& [key, value] : *parsed) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                object[key] = *text;
            } else if (const auto* number = std::get_if<long long>(&value)) {
                object[key] = std::to_string(*number);
            } else {
                for (const std::string& item : std::get<std::vector<std::string>>(value))
                    object[key] += item + '\n';
            }
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

class SuiteEndToEnd : public test_support::ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure())
            return;
        temp_base = scratch() / "tmp";
        fs::create_directory(temp_base);
    }

    // Runs the suite with a temporary directory of its own, so that leftovers show: TMPDIR
    // names it on POSIX, TMP and TEMP on Windows.
    SuiteRun run_suite(std::vector<std::string> args,
                       const std::map<std::string, std::string>& env = {}) {
        const std::string base = intake::text::path_to_utf8(temp_base);
        ::test_support::RunBuilder command(kSuite);
        command.args(std::move(args)).env("TMPDIR", base).env("TMP", base).env("TEMP", base);
        for (const auto& [name, value] : env)
            command.env(name, value);
        command.time_limit(std::chrono::seconds(60));
        // The report may show megabytes of what a tool wrote; the tests read all of it.
        command.output_limit(std::numeric_limits<std::size_t>::max());
        auto outcome = command.run();
        SuiteRun run;
        if (!outcome) {
            ADD_FAILURE() << outcome.error().debug();
            return run;
        }
        run.exit_code = static_cast<int>(outcome.value().status.code().value_or(999));
        // Compared as they are: the suite ends its lines with "\n" on every platform.
        run.out = std::move(outcome.value().stdout_bytes);
        run.err = std::move(outcome.value().stderr_bytes);
        run.lines = read_report(run.out);
        return run;
    }

    SuiteRun run_fake(std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
        env.emplace("INTAKE_BIN_jex", kFakeJex);
        args.insert(args.begin(), {"--format", "json"});
        return run_suite(std::move(args), env);
    }

    bool temp_base_is_empty() const { return fs::is_empty(temp_base); }

    fs::path temp_base;
};

}  // namespace suite_e2e
