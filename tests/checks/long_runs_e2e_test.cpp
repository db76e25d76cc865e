// A run that takes long: the checks that ended are reported at once, the one still running is
// named as it goes, and a run cut off at the time limit says how to give it more.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/checks/suite_e2e.hpp"

namespace long_runs_e2e {

using suite_e2e::kFakeJex;
using suite_e2e::SuiteEndToEnd;

// message_file_body_accepted, first in the table, ends a good while after the others: past the
// first notice of a long run (5 s) and well before the second (15 s).
const std::map<std::string, std::string> kFirstRunsLong = {
    {"INTAKE_BIN_jex", kFakeJex}, {"FAKE_JEX_MESSAGE_FILE_DELAY_MS", "7000"}};

constexpr const char* kNamed = "still running: message_file_body_accepted (";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LongRuns : public SuiteEndToEnd {};

TEST_F(LongRuns, TheHumanReportShowsEndedChecksAtOnceAndNamesTheOneStillRunning) {
    const suite_e2e::SuiteRun run = run_suite({"--threads", "3"}, kFirstRunsLong);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::size_t positional =
        run.out.find("\ncheck positional_mangled_body_rejected ... ok\n");
    const std::size_t stdin_body = run.out.find("\ncheck stdin_body_accepted ... ok\n");
    const std::size_t named = run.out.find(std::string("\n") + kNamed);
    const std::size_t message_file = run.out.find("\ncheck message_file_body_accepted ... ok");
    ASSERT_NE(named, std::string::npos) << run.out;
    ASSERT_NE(message_file, std::string::npos) << run.out;
    EXPECT_LT(std::max(positional, stdin_body), named) << run.out;
    EXPECT_LT(named, message_file) << run.out;
    // A line of its own, with whole seconds, once: the check ended before the next notice.
    const std::string line = run.out.substr(named + 1, run.out.find('\n', named + 1) - named);
    EXPECT_TRUE(line.ends_with(" s)\n")) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(count_of(run.out, "still running: "), 1u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(LongRuns, TapNamesTheRunningCheckInACommentLine) {
    const suite_e2e::SuiteRun run =
        run_suite({"--threads", "3", "--format", "tap"}, kFirstRunsLong);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::size_t named = run.out.find(std::string("\n# ") + kNamed);
    ASSERT_NE(named, std::string::npos) << run.out;
    EXPECT_LT(named, run.out.find("\nok 1 - message_file_body_accepted\n")) << run.out;
    EXPECT_EQ(count_of(run.out, "still running: "), 1u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(LongRuns, JsonLeavesStandardOutputToTheReportAndNamesTheCheckOnStandardError) {
    const suite_e2e::SuiteRun run =
        run_suite({"--threads", "3", "--format", "json"}, kFirstRunsLong);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("still running"), std::string::npos) << run.out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')),
              run.lines.size())
        << "every line of standard output is a JSON object:\n"
        << run.out;
    EXPECT_TRUE(run.err.starts_with(kNamed)) << run.err;
    EXPECT_EQ(count_of(run.err, "\n"), 1u) << run.err;
}

// A run cut off at the time limit keeps its message and gains a hint naming the limit in
// force, where it came from, and both ways to change it; the option wins over the variable.
TEST_F(LongRuns, ARunCutOffAtTheTimeLimitSaysWhichLimitAndHowToGiveItMore) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string from;
    };
    const Case cases[] = {
        {{"--timeout", "1"}, {}, "from --timeout"},
        {{"--timeout=1"}, {{"INTAKE_RUN_TIMEOUT", "600"}}, "from --timeout"},
        // A bad variable does not matter once the option is given.
        {{"--timeout", "1"}, {{"INTAKE_RUN_TIMEOUT", "soon"}}, "from --timeout"},
        {{}, {{"INTAKE_RUN_TIMEOUT", "1"}}, "from INTAKE_RUN_TIMEOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
        std::map<std::string, std::string> env = c.env;
        env.emplace("FAKE_JEX_HANG", "1");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--exact", "stdin_body_accepted"});
        const suite_e2e::SuiteRun run = run_fake(env, args);
        EXPECT_EQ(run.exit_code, 101) << run.err;
        const suite_e2e::JsonObject line = run.check("stdin_body_accepted");
        ASSERT_TRUE(line.contains("message")) << run.out;
        EXPECT_TRUE(line.at("message").starts_with(
            "spawn jex: Custom { kind: TimedOut, error: \"the run exceeded 1 s and was killed\" "
            "} stdout="))
            << line.at("message");
        EXPECT_EQ(line.contains("hint") ? line.at("hint") : "(no hint)",
                  "the time limit of a run of jex is 1 s (" + c.from +
                      "); to give it more, use --timeout SECONDS or INTAKE_RUN_TIMEOUT (0: no "
                      "limit)");
    }
}

}  // namespace long_runs_e2e
