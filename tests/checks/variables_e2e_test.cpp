// The suite's own variables, seen from outside: a bad value is refused with one line before any
// check starts, yet never stands in the way of --help and --list; INTAKE_OUTPUT_LIMIT bounds
// what a failure shows of the tool's output; a wrapper program that is missing is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "checks/build_info.hpp"
#include "checks/tool_command.hpp"
#include "tests/checks/suite_e2e.hpp"

namespace suite_e2e {
namespace {

const std::string kWrapperVariable =
    intake::checks::wrapper_variable_name(intake::checks::build_info::kTargetTriple);

// Each value refused, with the start of its one line.
const std::vector<std::pair<std::map<std::string, std::string>, std::string>> kRefusedValues = {
    {{{"INTAKE_OUTPUT_LIMIT", "lots"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_OUTPUT_LIMIT", "1"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_OUTPUT_LIMIT", "2G"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_RUN_TIMEOUT", "soon"}}, "INTAKE_RUN_TIMEOUT must be"},
    {{{kWrapperVariable, ""}}, kWrapperVariable + " must name a command"},
    {{{"INTAKE_BIN_jex", ""}}, "INTAKE_BIN_jex is empty: set it to the jex to check"},
    {{{kWrapperVariable, "   "}}, kWrapperVariable + " must name a command"},
};

TEST_F(SuiteEndToEnd, ABadSuiteVariableIsRefusedWithOneLineBeforeAnyCheck) {
    const fs::path record = scratch() / "record";
    fs::create_directory(record);
    for (const auto& [env, start] : kRefusedValues) {
        auto with_record = env;
        with_record["FAKE_JEX_RECORD"] = intake::text::path_to_utf8(record);
        const SuiteRun run = run_fake(with_record);
        EXPECT_EQ(run.exit_code, 101) << start;
        EXPECT_EQ(run.out, "") << start;
        EXPECT_TRUE(run.err.starts_with("intake-checks: error: " + start)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(record)) << "a check started";
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, HelpAndListWorkWhateverTheSuiteVariablesHold) {
    for (const auto& [env, start] : kRefusedValues) {
        for (const char* option : {"--help", "--list"}) {
            const SuiteRun run = run_suite({option}, env);
            EXPECT_EQ(run.exit_code, 0) << option << " with " << start << "\n" << run.err;
            EXPECT_EQ(run.err, "") << option;
            EXPECT_NE(run.out.find("stdin_body_accepted"), std::string::npos) << run.out;
        }
    }
}

TEST_F(SuiteEndToEnd, TheOutputLimitBoundsWhatAFailureShowsOfEachStream) {
    const SuiteRun run = run_fake({{"FAKE_JEX_STDERR", std::string(40, 'a') + std::string(40, 'z')},
                                   {"FAKE_JEX_EXIT", "1"},
                                   {"INTAKE_OUTPUT_LIMIT", "16"}},
                                  {"stdin"});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.check("stdin_body_accepted")["message"],
              "expected success; status=ExitStatus(ExitStatus(1)) stdout= stderr=aaaaaaaa\n"
              "[... 64 bytes left out ...]\nzzzzzzzz");
}

TEST_F(SuiteEndToEnd, AMissingWrapperProgramIsNamedNotTakenForJex) {
    const std::string wrapper = "intake-no-such-wrapper";
    // A PATH of one empty folder, so that no folder of the caller's that this user cannot enter
    // turns "not found" into "permission denied".
    const fs::path empty = scratch() / "empty";
    fs::create_directories(empty);
    const SuiteRun run =
        run_fake({{kWrapperVariable, wrapper + " --quiet"}, {"PATH", empty.string()}}, {"stdin"});
    EXPECT_EQ(run.exit_code, 101);
    const std::string message = run.check("stdin_body_accepted")["message"];
    EXPECT_TRUE(
        message.starts_with("spawn jex: Custom { kind: NotFound, error: PathError { path: \"" +
                            wrapper + "\", err: Os { code: 2, kind: NotFound"))
        << message;
}

}  // namespace
}  // namespace suite_e2e
