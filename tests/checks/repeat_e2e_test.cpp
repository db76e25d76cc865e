// A flaky jex hunted down with --repeat and --until-fail, seen from outside: the fake jex counts
// its calls in a folder of the test's own and loses its marker on chosen calls, so that the
// flake is the same every time the test runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/checks/suite_e2e.hpp"
#include "tests/support/file_bytes.hpp"

namespace suite_e2e {
namespace {

class RepeatEndToEnd : public SuiteEndToEnd {
  protected:
    void SetUp() override {
        SuiteEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        calls_ = scratch() / "calls";
        fs::create_directory(calls_);
    }

    // The fake jex, counting its calls, losing its marker as `flaky` says ("stdin:3,5").
    std::map<std::string, std::string> flaky_jex(const std::string& flaky) const {
        return {{"INTAKE_BIN_jex", kFakeJex},
                {"FAKE_JEX_CALLS", intake::text::path_to_utf8(calls_)},
                {"FAKE_JEX_FLAKY", flaky}};
    }

    // How often jex was run with its body given `way` (stdin, message-file, positional).
    std::string calls(const std::string& way) const {
        const fs::path counter = calls_ / way;
        return fs::exists(counter) ? test_support::read_file_bytes(counter) : "0";
    }

    fs::path calls_;
};

TEST_F(RepeatEndToEnd, AFlakeIsCountedAndItsFirstFailureReportedOncePerCheckInEveryFormat) {
    const std::string junit = intake::text::path_to_utf8(scratch() / "report.xml");
    const SuiteRun run =
        run_suite({"--repeat", "6", "--format", "json", "--junit", junit}, flaky_jex("stdin:3,5"));
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
    for (const char* way : {"stdin", "message-file", "positional"})
        EXPECT_EQ(calls(way), "6") << way;

    // One line per check, in the table's order, whatever the rounds.
    EXPECT_EQ(run.names(),
              std::vector<std::string>(std::begin(kCheckNames), std::end(kCheckNames)));
    const JsonObject flaky = run.check("stdin_body_accepted");
    EXPECT_EQ(flaky.at("outcome"), "failed");
    EXPECT_EQ(flaky.at("rounds"), "6");
    EXPECT_EQ(flaky.at("failed_rounds"), "2");
    EXPECT_EQ(flaky.at("first_failed_round"), "3");
    // The context is the first failure's: the third call's stream, not the fifth's.
    EXPECT_EQ(flaky.at("stderr"), "fake_jex: lost the marker on call 3\n");
    EXPECT_NE(flaky.at("message").find("call 3"), std::string::npos) << flaky.at("message");
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected"}) {
        const JsonObject steady = run.check(name);
        EXPECT_EQ(steady.at("outcome"), "passed") << name;
        EXPECT_EQ(steady.at("rounds"), "6") << name;
        EXPECT_EQ(steady.at("failed_rounds"), "0") << name;
        EXPECT_FALSE(steady.contains("first_failed_round")) << name;
    }
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().at("rounds"), "6");
    EXPECT_EQ(run.lines.back().at("failed_rounds"), "2");

    // JUnit readers keep one test case of a name: one each, the failure with its counts.
    const std::string xml = test_support::read_file_bytes(scratch() / "report.xml");
    for (const char* name : kCheckNames) {
        const std::string testcase = "name=\"" + std::string(name) + "\"";
        std::size_t count = 0;
        for (auto at = xml.find(testcase); at != std::string::npos; at = xml.find(testcase, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << name << '\n' << xml;
    }
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("rounds: 2 of 6 failed, the first in round 3 shown here"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<system-err>fake_jex: lost the marker on call 3\n</system-err>"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(temp_base_is_empty()) << "a round's home was left behind";
}

TEST_F(RepeatEndToEnd, TheHumanAndTapReportsNameTheFailedRoundsAndTheCounts) {
    std::map<std::string, std::string> env = flaky_jex("stdin:2");
    env["NO_COLOR"] = "1";
    const SuiteRun human = run_suite({"--repeat", "4"}, env);
    EXPECT_EQ(human.exit_code, 101);
    const std::string& out = human.out;
    // The rounds that passed go by without a line.
    EXPECT_NE(out.find("\nrepeating: 4 rounds\nround 2 of 4: FAILED stdin_body_accepted\ncheck "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("check message_file_body_accepted ... ok (4 rounds)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("check stdin_body_accepted ... FAILED (failed 1 of 4 rounds, first in "
                       "round 2)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("---- stdin_body_accepted ----\nrounds: 1 of 4 failed, the first in round "
                       "2 shown here\nfailed at: "),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\nrounds: 4 run, 1 failed\nchecks: 2 passed, 1 failed\n")) << out;

    fs::remove_all(calls_);
    fs::create_directory(calls_);
    const SuiteRun tap = run_suite({"--repeat", "4", "--format", "tap"}, env);
    EXPECT_EQ(tap.exit_code, 101);
    EXPECT_NE(tap.out.find("1..3\n# round 2 failed: stdin_body_accepted\nok 1 - "),
              std::string::npos)
        << tap.out;
    EXPECT_NE(tap.out.find("not ok 3 - stdin_body_accepted\n"), std::string::npos) << tap.out;
    EXPECT_NE(tap.out.find("  rounds: 4\n  failed_rounds: 1\n  first_failed_round: 2\n"),
              std::string::npos)
        << tap.out;
    EXPECT_NE(tap.out.find("  stderr: \"fake_jex: lost the marker on call 2\\n\"\n"),
              std::string::npos)
        << tap.out;
}

struct UntilFailCase {
    std::vector<std::string> args;
    std::string flaky;
    std::string calls;  // of each way
    int exit_code;
};

TEST_F(RepeatEndToEnd, UntilFailEndsAfterTheFirstRoundThatFailedAndRepeatBoundsIt) {
    const std::vector<UntilFailCase> cases = {
        {{"--until-fail"}, "stdin:3", "3", 101},
        {{"--until-fail", "--repeat", "5"}, "positional:2", "2", 101},
        // The bound comes first: no round failed.
        {{"--until-fail", "--repeat", "2"}, "stdin:3", "2", 0},
        {{"--repeat", "4"}, "stdin:9", "4", 0},
        // Without --until-fail every round runs, the failed ones too.
        {{"--repeat", "3"}, "message-file:1", "3", 101},
    };
    for (const UntilFailCase& c : cases) {
        fs::remove_all(calls_);
        fs::create_directory(calls_);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "json"});
        const SuiteRun run = run_suite(args, flaky_jex(c.flaky));
        const std::string shown = c.args[0] + " " + c.flaky;
        EXPECT_EQ(run.exit_code, c.exit_code) << shown << '\n' << run.out << run.err;
        for (const char* way : {"stdin", "message-file", "positional"})
            EXPECT_EQ(calls(way), c.calls) << shown << ", " << way;
        ASSERT_FALSE(run.lines.empty()) << shown;
        EXPECT_EQ(run.lines.back().at("rounds"), c.calls) << shown;
    }
}

TEST_F(RepeatEndToEnd, KeepHomesKeepsTheFirstFailuresHomeAndRemovesTheLaterOnes) {
    const SuiteRun run =
        run_suite({"--repeat", "5", "--keep-homes", "--format", "json"}, flaky_jex("stdin:2,4"));
    EXPECT_EQ(run.exit_code, 101);
    const JsonObject flaky = run.check("stdin_body_accepted");
    ASSERT_TRUE(flaky.contains("kept_home")) << run.out;
    EXPECT_EQ(flaky.at("first_failed_round"), "2");
    const fs::path kept = intake::text::path_from_utf8(flaky.at("kept_home"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp_base))
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << "the homes of the rounds that failed later are removed";
    EXPECT_TRUE(fs::equivalent(left[0], kept)) << left[0] << " vs " << kept;
    // The command to run it again names that home.
    EXPECT_NE(flaky.at("command").find(flaky.at("kept_home")), std::string::npos)
        << flaky.at("command");
}

}  // namespace
}  // namespace suite_e2e
