// Which checks a command line selects, runs, lists and reports as ignored.

#include <gtest/gtest.h>

#include <mutex>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_ran;

template <const char* Name>
void records() {
    std::lock_guard lock(g_mutex);
    g_ran.emplace_back(Name);
}

constexpr char kMessageFile[] = "message_file_body_accepted";
constexpr char kPositional[] = "positional_mangled_body_rejected";
constexpr char kStdin[] = "stdin_body_accepted";
constexpr char kSlow[] = "slow_body_accepted";

const std::vector<CheckEntry>& body_table() {
    static const std::vector<CheckEntry> table = {
        make_entry(kMessageFile, check_wrapper<records<kMessageFile>>, 10),
        make_entry(kPositional, check_wrapper<records<kPositional>>, 20),
        make_entry(kStdin, check_wrapper<records<kStdin>>, 30),
    };
    return table;
}

class SelectionTest : public ::testing::Test {
  protected:
    void SetUp() override { g_ran.clear(); }

    ScopedVariable no_variable_{kThreadsVariable, std::nullopt};

    // The names a run executed, in table order.
    std::vector<std::string> ran(const std::vector<CheckEntry>& table,
                                 std::vector<std::string> words) {
        g_ran.clear();
        words.push_back("--threads=1");
        const RunOutput result = run_table(table, words);
        EXPECT_EQ(result.code, kExitSuccess) << result.out << result.err;
        return g_ran;
    }

    // The names --list prints; it runs nothing.
    std::vector<std::string> listed(const std::vector<CheckEntry>& table,
                                    std::vector<std::string> words) {
        g_ran.clear();
        words.push_back("--list");
        const RunOutput result = run_table(table, words);
        EXPECT_EQ(result.code, kExitSuccess);
        // An empty list is explained beside it, on standard error.
        if (result.out.empty()) {
            EXPECT_TRUE(result.err.starts_with("note: ")) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_TRUE(g_ran.empty()) << "--list ran checks";
        return lines_of(result.out);
    }
};

TEST_F(SelectionTest, FiltersAndSkipsSelectByName) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {kMessageFile, kPositional, kStdin}},
        {{"body_accepted"}, {kMessageFile, kStdin}},
        {{"stdin"}, {kStdin}},
        {{"STDIN"}, {}},
        {{"stdin", "positional"}, {kPositional, kStdin}},
        {{"--exact", "stdin"}, {}},
        {{"--exact", kStdin}, {kStdin}},
        {{kStdin, "--exact", "body"}, {kStdin}},
        {{"--skip", "stdin"}, {kMessageFile, kPositional}},
        {{"--skip=body_accepted"}, {kPositional}},
        {{"body", "--skip", "positional", "--skip", "message"}, {kStdin}},
        {{"--exact", "--skip", "stdin"}, {kMessageFile, kPositional, kStdin}},
        {{"--exact", "--skip", kStdin}, {kMessageFile, kPositional}},
        {{""}, {kMessageFile, kPositional, kStdin}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& word : c.words)
            trace += word + ' ';
        SCOPED_TRACE(trace);
        EXPECT_EQ(ran(body_table(), c.words), c.expected);
        EXPECT_EQ(listed(body_table(), c.words), c.expected);
    }
}

// A mistyped filter must not pass unnoticed: the report says what matched nothing and lists
// the checks there are.
TEST_F(SelectionTest, FilterSelectingNothingRunsNothingSucceedsAndListsTheChecks) {
    const std::string listing =
        "    message_file_body_accepted\n"
        "    positional_mangled_body_rejected\n"
        "    stdin_body_accepted\n";
    const RunOutput human = run_table(body_table(), {"stdn"});
    EXPECT_EQ(human.code, kExitSuccess);
    EXPECT_EQ(human.out,
              "running 0 checks (3 filtered out)\n"
              "no check matches \"stdn\"; the checks are:\n" +
                  listing + "\nchecks: 0 passed, 0 failed\n");
    EXPECT_EQ(human.err, "");

    // JSON and TAP readers parse every line of standard output: the reason goes to stderr.
    const RunOutput json = run_table(body_table(), {"stdn", "--format", "json"});
    EXPECT_EQ(json.code, kExitSuccess);
    EXPECT_EQ(json.out, "{\"passed\":0,\"failed\":0}\n");
    EXPECT_EQ(json.err, "note: no check matches \"stdn\"; the checks are:\n" + listing);
    const RunOutput tap = run_table(body_table(), {"stdn", "--format", "tap"});
    EXPECT_EQ(tap.code, kExitSuccess);
    EXPECT_EQ(tap.err, json.err);
    EXPECT_TRUE(g_ran.empty());

    // What made the selection empty is what the first line names.
    struct Case {
        std::vector<std::string> words;
        std::string first_line;
    };
    const std::vector<Case> cases = {
        {{"stdn", "mesage"}, "no check matches \"stdn\" or \"mesage\"; the checks are:"},
        {{"--exact", "stdin"},
         "no check matches \"stdin\" as a whole name (--exact); the checks are:"},
        {{"stdin", "--skip", "body"},
         "no check matches \"stdin\" and is not left out by --skip \"body\"; the checks are:"},
        {{"--skip", "accepted", "--skip", "rejected"},
         "--skip \"accepted\" or \"rejected\" leaves no check; the checks are:"},
        // Shown escaped: the filter cannot break the line.
        {{"a\nb"}, "no check matches \"a\\nb\"; the checks are:"},
    };
    for (const Case& c : cases) {
        const RunOutput result = run_table(body_table(), c.words);
        EXPECT_EQ(result.code, kExitSuccess);
        const auto lines = lines_of(result.out);
        ASSERT_GE(lines.size(), 5u) << result.out;
        EXPECT_EQ(lines.at(1), c.first_line) << result.out;
        EXPECT_EQ(lines.at(2), "    message_file_body_accepted");
    }
}

TEST_F(SelectionTest, FilteredOutCountIncludesSkips) {
    const RunOutput skipped = run_table(body_table(), {"--skip", "stdin", "--threads=2"});
    EXPECT_EQ(lines_of(skipped.out).at(0),
              "running 2 checks, at most 2 at a time (1 filtered out)");
}

TEST_F(SelectionTest, JsonListGivesNameAndSourcePosition) {
    const RunOutput listed = run_table(body_table(), {"--list", "--format", "json", "accepted"});
    EXPECT_EQ(listed.code, kExitSuccess);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out,
              "{\"name\":\"message_file_body_accepted\",\"file\":\"fake/checks.cpp\","
              "\"start_line\":10,\"start_column\":5,\"end_line\":12,\"end_column\":2}\n"
              "{\"name\":\"stdin_body_accepted\",\"file\":\"fake/checks.cpp\","
              "\"start_line\":30,\"start_column\":5,\"end_line\":32,\"end_column\":2}\n");
    for (const std::string& line : lines_of(listed.out)) {
        EXPECT_TRUE(parse_json_line(line)) << line;
    }
}

}  // namespace
}  // namespace intake::runner::testing
