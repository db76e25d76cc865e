// The report as a terminal or a file gets it, on every platform: lines that end in "\n", a tool's
// own "\r\n" shown as the tool wrote it, and its escape sequences shown rather than obeyed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/checks/suite_e2e.hpp"

namespace suite_e2e {
namespace {

const std::map<std::string, std::string> kColourfulTool = {
    {"INTAKE_BIN_jex", kFakeJex},
    {"FAKE_JEX_STDERR", "one\\r\\ntwo\\r\\n\\x1b[31mred"},
    {"FAKE_JEX_EXIT", "1"}};

TEST_F(SuiteEndToEnd, TheHumanReportEndsItsLinesInLineFeedsAndKeepsTheToolsOwn) {
    const SuiteRun run = run_suite({"--threads", "3"}, kColourfulTool);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err, "");
    // In each check's message, and nowhere else: the message holds stderr, so it is not shown
    // again.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\r'), 6) << run.out;
    EXPECT_NE(run.out.find("\nstderr: (shown in the message)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\r\r"), std::string::npos);
    EXPECT_NE(run.out.find("stderr=one\r\ntwo\r\n\\u{1b}[31mred\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n\nchecks: 0 passed, 3 failed\n")) << run.out;
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, TheJsonReportEndsItsLinesInLineFeedsAndEscapesTheToolsOwn) {
    const SuiteRun run = run_suite({"--format", "json"}, kColourfulTool);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_EQ(run.lines.size(), 4u) << run.out;
    EXPECT_EQ(run.check("positional_mangled_body_rejected")["message"],
              "expected rejection diagnostic; stderr=one\r\ntwo\r\n\x1b[31mred");
}

}  // namespace
}  // namespace suite_e2e
