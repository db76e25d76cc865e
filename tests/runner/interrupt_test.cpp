// An interrupt during a run: no check starts after it, the report names the checks not run and
// says what cut the run short, and the status is the failure status even when all that ran
// passed.

#include "base/interrupt/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "base/this_process/lifetime.hpp"
#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace interrupts {

// Checks run on threads of their own.
std::atomic<int> g_runs = 0;

void passes() {
    ++g_runs;
}
// The watch of the process the running check belongs to.
interrupt::Watch& running_watch() {
    return current_settings().process->interrupts();
}

void interrupts() {
    ++g_runs;
    running_watch().request("SIGINT");
}
void interrupts_then_fails() {
    ++g_runs;
    running_watch().request("SIGTERM");
    fail("cut short");
}

class RunnerInterruptTest : public ::testing::Test {
  protected:
    // Each test's interrupts are its own, in a process lifetime of its own.
    std::optional<this_process::ProcessLifetime> process_;
    void SetUp() override {
        process_.emplace();
        g_runs = 0;
    }
    void TearDown() override { process_.reset(); }
    RunOutput run_table(const std::vector<CheckEntry>& table, std::vector<std::string> arguments) {
        return testing::run_table(table, std::move(arguments), *process_);
    }
    ScopedVariable no_variable_{kThreadsVariable, std::nullopt};
};

// The interrupt sits second, so one check comes before it and two are left over for the reports to
// name.
std::vector<CheckEntry> table_interrupted_second() {
    return {
        make_entry("a_first", check_wrapper<passes>),
        make_entry("b_interrupts", check_wrapper<interrupts>),
        make_entry("c_third", check_wrapper<passes>),
        make_entry("d_fourth", check_wrapper<passes>),
    };
}

TEST_F(RunnerInterruptTest, NoCheckStartsAfterTheInterruptAndTheHumanReportNamesThem) {
    // One thread makes the cut exact. With more, c_third could already be running when
    // b_interrupts makes its request.
    const RunOutput result = run_table(table_interrupted_second(), {"--threads=1"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(result.err, "");
    // The start line still counts all 4 checks, while the closing totals cover only the 2 that
    // ran.
    EXPECT_EQ(lines_of(result.out), (std::vector<std::string>{
                                        "running 4 checks, at most 1 at a time (0 filtered out)",
                                        "check a_first ... ok",
                                        "check b_interrupts ... ok",
                                        "check c_third ... not run",
                                        "check d_fourth ... not run",
                                        "",
                                        "the run was interrupted by SIGINT; checks not run:",
                                        "    c_third",
                                        "    d_fourth",
                                        "",
                                        "checks: 2 passed, 0 failed",
                                    }))
        << result.out;
}

TEST_F(RunnerInterruptTest, TheJsonReportMarksThemNotRunAndTheTotalsSayWhy) {
    const RunOutput result =
        run_table(table_interrupted_second(), {"--threads=1", "--format=json"});
    EXPECT_EQ(result.code, kExitFailure);
    const std::vector<std::string> lines = lines_of(result.out);
    // Four checks and one totals line. The assertion stops the test before lines[4] could be read
    // out of range.
    ASSERT_EQ(lines.size(), 5u) << result.out;
    for (const std::string& line : lines)
        EXPECT_TRUE(parse_json_line(line)) << line;
    // Checks that ran carry a time that varies, so only the not-run lines and the totals are
    // compared as exact text.
    EXPECT_EQ(lines[2], R"({"name":"c_third","outcome":"not_run"})");
    EXPECT_EQ(lines[3], R"({"name":"d_fourth","outcome":"not_run"})");
    EXPECT_EQ(lines[4], R"({"passed":2,"failed":0,"not_run":2,"interrupted":"SIGINT"})");
}

TEST_F(RunnerInterruptTest, AnInterruptDuringTheLastCheckFailsARunThatPassed) {
    const std::vector<CheckEntry> table = {
        make_entry("a_first", check_wrapper<passes>),
        make_entry("b_last", check_wrapper<interrupts>),
    };
    const RunOutput result = run_table(table, {"--threads=2"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(g_runs, 2);
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end: this line, an empty one, the totals. With nothing left over, the
    // sentence ends without a list of checks.
    EXPECT_EQ(lines[lines.size() - 3], "the run was interrupted by SIGINT");
    EXPECT_EQ(lines.back(), "checks: 2 passed, 0 failed");
}

TEST_F(RunnerInterruptTest, TheInterruptedCheckKeepsItsOwnFailure) {
    const std::vector<CheckEntry> table = {
        make_entry("a_cut", check_wrapper<interrupts_then_fails>),
        make_entry("b_never", check_wrapper<passes>),
    };
    const RunOutput result = run_table(table, {"--threads=1", "--format=json"});
    EXPECT_EQ(result.code, kExitFailure);
    // Only a_cut ran; b_never was still waiting when the request came.
    EXPECT_EQ(g_runs, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    const auto first = parse_json_line(lines[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("message"), JsonValue("cut short"));
    EXPECT_EQ(lines[2], R"({"passed":0,"failed":1,"not_run":1,"interrupted":"SIGTERM"})");
}

TEST_F(RunnerInterruptTest, AnInterruptBeforeTheRunStartsNoCheck) {
    process_->interrupts().request("SIGINT");
    const RunOutput result = run_table(table_interrupted_second(), {"--threads=4"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(g_runs, 0);
    EXPECT_NE(result.out.find("checks not run:\n    a_first\n    b_interrupts\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("checks: 0 passed, 0 failed\n")) << result.out;
}

}  // namespace interrupts
}  // namespace intake::runner::testing
