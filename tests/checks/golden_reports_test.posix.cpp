// The four reports (human, JUnit, JSON, TAP) over a matrix of tool behaviours, compared byte for
// byte with the files under tests/golden/<row>/, once what differs from run to run (times, the
// isolated homes, the tool's path, the current folder, the host, the version) is replaced by a
// fixed placeholder. A deliberate change of a report is accepted by rewriting the files:
//
//   INTAKE_UPDATE_GOLDEN=1 ctest --test-dir build/default -R golden
//
// POSIX only: the files hold Linux's words for system errors and its start hints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/checks/suite_e2e.hpp"
#include "tests/support/file_bytes.hpp"

namespace golden_reports {
namespace {

namespace fs = std::filesystem;
using suite_e2e::SuiteRun;

constexpr const char* kSourceDir = INTAKE_TEST_SOURCE_DIR;
constexpr const char* kUpdateVariable = "INTAKE_UPDATE_GOLDEN";

// What the suite is pointed at.
enum class Tool {
    fake,            // the fake jex, told what to do by the row's variables
    missing,         // a path where nothing is
    no_interpreter,  // an executable script without a #! line
    not_executable,  // a script without execute permission
};

struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args = {};
    Tool tool = Tool::fake;
    int exit_code = 101;
};

// The bytes are the fake's escapes: \xNN, \n, \r.
const Row kRows[] = {
    {"all_pass", {}, {}, Tool::fake, 0},
    {"exit_non_zero", {{"FAKE_JEX_EXIT", "3"}}},
    {"exit_zero_without_marker", {{"FAKE_JEX_STDERR", "alarm noted\\n"}, {"FAKE_JEX_EXIT", "0"}}},
    {"marker_on_stdout_only",
     {{"FAKE_JEX_STDOUT", "NEW-ALARM-SCHEDULED id=fake\\nMSYS-mangled\\n"},
      {"FAKE_JEX_STDERR", ""}}},
    {"marker_in_another_case",
     {{"FAKE_JEX_STDERR", "new-alarm-scheduled id=fake\\nnew-alarm-invalid: msys-mangled\\n"}}},
    {"accepted_where_it_must_refuse",
     {{"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED id=fake\\n"}, {"FAKE_JEX_EXIT", "0"}}},
    // Exits 2 on the mangled body, as the fake does, but without either word.
    {"refused_without_diagnostic", {{"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED id=fake\\n"}}},
    // Ill-formed UTF-8 (a lone FF, a cut E2 82, an overlong C0 80), C0 and C1 controls, DEL,
    // NUL, a bare CR and CRLF line ends, on both streams; exit 1, so that every message shows
    // them.
    {"hostile_bytes",
     {{"FAKE_JEX_EXIT", "1"},
      {"FAKE_JEX_STDOUT", "out \\xc0\\x80\\x09tab\\r\\n"},
      {"FAKE_JEX_STDERR",
       "NEW-ALARM-SCHEDULED \\xff\\xe2\\x82x bell\\x07 esc\\x1b[31m csi\\xc2\\x9b del\\x7f "
       "nul\\x00 cr\\rover\\r\\nend"}}},
    {"jex_missing", {}, {}, Tool::missing},
    {"jex_without_interpreter_line", {}, {}, Tool::no_interpreter},
    {"jex_not_executable", {}, {}, Tool::not_executable},
    // The fake waits before answering --message-file; that check alone runs, so that no other
    // check on a slow machine (ThreadSanitizer) meets the limit too.
    {"time_limit",
     {{"INTAKE_RUN_TIMEOUT", "1"}, {"FAKE_JEX_MESSAGE_FILE_DELAY_MS", "30000"}},
     {"--exact", "message_file_body_accepted"}},
    {"keep_homes", {{"FAKE_JEX_EXIT", "3"}}, {"--keep-homes"}},
    {"show_output", {{"FAKE_JEX_STDOUT", "scheduled\\n"}}, {"--show-output"}, Tool::fake, 0},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// What differs between two runs of the same row, and so is kept out of the comparison.
struct RunPaths {
    std::string home_base;  // the folder the isolated homes are made in
    std::string jex;        // the tool the suite is pointed at
    std::string cwd;        // the folder the suite runs in
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Replaces what changes from run to run with <home>, <jex>, <cwd>, <time>, <host> and
// <version>, and leaves every other byte as it is.
std::string normalise(std::string report, const RunPaths& paths) {
    // An isolated home is the base and ".tmp" with a random name; the paths under it stay.
    const std::string home_start = paths.home_base + "/.tmp";
    for (std::size_t at = report.find(home_start); at != std::string::npos;
         at = report.find(home_start, at)) {
        std::size_t end = at + home_start.size();
        while (end < report.size() && std::isalnum(static_cast<unsigned char>(report[end])))
            ++end;
        report.replace(at, end - at, "<home>");
    }
    replace_all(report, paths.jex, "<jex>");
    // Only where the command changes into it ("&&" or, in XML, "&amp;&amp;" after it): a folder
    // such as / is part of every path. The command quotes a folder that holds a space.
    for (const std::string& shown : {"'" + paths.cwd + "'", paths.cwd})
        replace_all(report, "cd " + shown + " &", "cd <cwd> &");

    struct Rule {
        std::regex pattern;
        const char* replacement;
    };
    static const Rule rules[] = {
        // Human: "check NAME ... FAILED (0.012s)"; a passing check shows its time only when it
        // was slow, which depends on the machine, so there the time goes altogether.
        {std::regex(R"((\ncheck \S+ \.\.\. FAILED) \(\d+\.\d+s\))"), "$1 (<time>s)"},
        {std::regex(R"((\ncheck \S+ \.\.\. ok) \(\d+\.\d+s\))"), "$1"},
        // JSON.
        {std::regex(R"("time":\d+(\.\d+)?)"), "\"time\":<time>"},
        // TAP: each test point's time, and the closing comment.
        {std::regex(R"(\n  time: \d+(\.\d+)?)"), "\n  time: <time>"},
        {std::regex(R"((\n# checks: [^\n]*) in \d+(\.\d+)?s\n)"), "$1 in <time>s\n"},
        // JUnit.
        {std::regex(R"( time="[^"]*")"), " time=\"<time>\""},
        {std::regex(R"( timestamp="[^"]*")"), " timestamp=\"<time>\""},
        {std::regex(R"( hostname="[^"]*")"), " hostname=\"<host>\""},
        {std::regex(R"(<property name="version" value="[^"]*"/>)"),
         "<property name=\"version\" value=\"<version>\"/>"},
    };
    for (const Rule& rule : rules)
        report = std::regex_replace(report, rule.pattern, rule.replacement);
    return report;
}

// A line of a diff: its text without the line end, and control characters shown as <CR> or
// <0xNN>, so that a difference in them, or a missing last line end, shows.
std::string shown_line(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            continue;
        } else if (c == '\r') {
            shown += "<CR>";
        } else if (byte < 0x20 && c != '\t') {
            static const char digits[] = "0123456789abcdef";
            shown += std::string("<0x") + digits[byte >> 4] + digits[byte & 0xf] + ">";
        } else {
            shown += c;
        }
    }
    if (line.empty() || line.back() != '\n')
        shown += "\n\\ No newline at end of file";
    return shown;
}

// Each line with its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// The first hunk, in the unified style, of two texts that differ: up to three lines of context
// before the first differing line, the lines of each side up to where the two agree again (the
// agreeing pair of lines nearest to it), and up to three agreeing lines after. Later hunks are
// only announced: the first is where to look.
std::string first_difference(const std::string& expected, const std::string& actual,
                             const std::string& expected_name) {
    constexpr std::size_t kContext = 3;
    const std::vector<std::string> want = lines_of(expected);
    const std::vector<std::string> got = lines_of(actual);
    std::size_t differs = 0;
    while (differs < want.size() && differs < got.size() && want[differs] == got[differs])
        ++differs;
    std::size_t want_again = want.size();
    std::size_t got_again = got.size();
    bool found = false;
    for (std::size_t distance = 1; !found && distance <= want.size() + got.size(); ++distance) {
        for (std::size_t on_want = 0; on_want <= distance; ++on_want) {
            const std::size_t i = differs + on_want;
            const std::size_t j = differs + distance - on_want;
            if (i < want.size() && j < got.size() && want[i] == got[j]) {
                want_again = i;
                got_again = j;
                found = true;
                break;
            }
        }
    }
    std::size_t after = 0;
    while (after < kContext && want_again + after < want.size() && got_again + after < got.size() &&
           want[want_again + after] == got[got_again + after])
        ++after;
    const std::size_t first = differs - std::min(differs, kContext);

    std::string diff = "--- " + expected_name + "\n+++ the suite's report, normalised\n";
    diff += "@@ -" + std::to_string(first + 1) + "," + std::to_string(want_again + after - first) +
            " +" + std::to_string(first + 1) + "," + std::to_string(got_again + after - first) +
            " @@\n";
    for (std::size_t i = first; i < differs; ++i)
        diff += " " + shown_line(want[i]) + "\n";
    for (std::size_t i = differs; i < want_again; ++i)
        diff += "-" + shown_line(want[i]) + "\n";
    for (std::size_t j = differs; j < got_again; ++j)
        diff += "+" + shown_line(got[j]) + "\n";
    for (std::size_t k = 0; k < after; ++k)
        diff += " " + shown_line(want[want_again + k]) + "\n";
    const std::size_t want_rest = want.size() - want_again - after;
    const std::size_t got_rest = got.size() - got_again - after;
    if (want_rest != got_rest ||
        !std::equal(want.end() - static_cast<std::ptrdiff_t>(want_rest), want.end(),
                    got.end() - static_cast<std::ptrdiff_t>(got_rest)))
        diff += "[more differences follow]\n";
    return diff;
}

// Set and neither empty nor 0: the golden files are rewritten instead of compared.
bool updating() {
    const char* value = std::getenv(kUpdateVariable);
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

class GoldenReports : public suite_e2e::SuiteEndToEnd, public ::testing::WithParamInterface<Row> {
  protected:
    // The tool the row points the suite at, in the scratch folder: a link to the fake, a script,
    // or nothing at all.
    std::string tool_path(Tool tool) {
        const fs::path script = scratch() / "jex";
        switch (tool) {
            case Tool::fake:
                // Through a link in the scratch folder, so that a build folder whose path the
                // command must quote (a space in it) still gives the same report.
                fs::create_symlink(suite_e2e::kFakeJex, script);
                return script.string();
            case Tool::missing:
                return (scratch() / "missing" / "jex").string();
            case Tool::no_interpreter:
                test_support::write_file_bytes(script, "echo NEW-ALARM-SCHEDULED >&2\n");
                fs::permissions(script, fs::perms::owner_all);
                return script.string();
            case Tool::not_executable:
                test_support::write_file_bytes(script, "#!/bin/sh\necho NEW-ALARM-SCHEDULED >&2\n");
                fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
                return script.string();
        }
        return {};
    }

    // Compares one report with its golden file, or rewrites the file when asked to.
    void compare(const std::string& format, const std::string& report) {
        const std::string relative =
            std::string("tests/golden/") + GetParam().name + "/" + format + ".txt";
        const fs::path file = fs::path(kSourceDir) / relative;
        if (updating()) {
            if (fs::exists(file) && test_support::read_file_bytes(file) == report)
                return;
            fs::create_directories(file.parent_path());
            test_support::write_file_bytes(file, report);
            ASSERT_EQ(test_support::read_file_bytes(file), report) << "could not write " << file;
            std::cout << "rewrote " << relative << "\n";
            return;
        }
        if (!fs::exists(file)) {
            ADD_FAILURE() << "no golden file " << file << "\nhint: make it with " << kUpdateVariable
                          << "=1 ctest --test-dir build/default -R golden";
            return;
        }
        const std::string expected = test_support::read_file_bytes(file);
        if (expected != report) {
            ADD_FAILURE() << "the " << format << " report differs from " << file << ":\n"
                          << first_difference(expected, report, relative)
                          << "hint: if the change is meant, rewrite the files with "
                          << kUpdateVariable << "=1 ctest --test-dir build/default -R golden";
        }
    }
};

TEST_P(GoldenReports, MatchTheGoldenFiles) {
    const Row& row = GetParam();
    const std::string jex = tool_path(row.tool);
    const RunPaths paths{temp_base.string(), jex, fs::current_path().string()};
    std::map<std::string, std::string> env = row.env;
    env["INTAKE_BIN_jex"] = jex;
    std::vector<std::string> args = {"--threads", "1", "--color", "never"};
    args.insert(args.end(), row.args.begin(), row.args.end());

    const fs::path junit = scratch() / "report.xml";
    std::vector<std::string> human_args = args;
    human_args.insert(human_args.end(), {"--junit", junit.string()});
    std::vector<std::string> json_args = args;
    json_args.insert(json_args.end(), {"--format", "json"});
    std::vector<std::string> tap_args = args;
    tap_args.insert(tap_args.end(), {"--format", "tap"});

    const SuiteRun human = run_suite(human_args, env);
    const SuiteRun json = run_suite(json_args, env);
    const SuiteRun tap = run_suite(tap_args, env);
    for (const SuiteRun* run : {&human, &json, &tap}) {
        EXPECT_EQ(run->exit_code, row.exit_code) << run->out << run->err;
        EXPECT_EQ(run->err, "");
    }
    compare("human", normalise(human.out, paths));
    compare("junit", normalise(test_support::read_file_bytes(junit), paths));
    compare("json", normalise(json.out, paths));
    compare("tap", normalise(tap.out, paths));
}

// CTest names each case after its row: golden/GoldenReports.MatchTheGoldenFiles/all_pass.
INSTANTIATE_TEST_SUITE_P(golden, GoldenReports, ::testing::ValuesIn(kRows));

// A row renamed or removed leaves no folder behind that nothing compares any more.
TEST(GoldenFolders, EachBelongsToARow) {
    std::set<std::string> rows;
    for (const Row& row : kRows)
        rows.insert(row.name);
    for (const auto& entry : fs::directory_iterator(fs::path(kSourceDir) / "tests" / "golden")) {
        if (entry.is_directory()) {
            EXPECT_TRUE(rows.contains(entry.path().filename().string()))
                << entry.path() << " is no row's: remove it";
        }
    }
}

// The rules themselves, on a crafted report: what changes goes, every other byte stays.
TEST(GoldenNormalise, ReplacesWhatChangesBetweenRunsAndNothingElse) {
    const RunPaths paths{"/tmp/.tmpAbC123/tmp", "/opt/b/tests/fake_jex", "/home/me/b"};
    const RunPaths at_root{"/tmp/.tmpAbC123/tmp", "/opt/b/tests/fake_jex", "/"};
    EXPECT_EQ(normalise("command: cd / &amp;&amp; /bin/true\n", at_root),
              "command: cd <cwd> &amp;&amp; /bin/true\n");
    const RunPaths with_space{"/tmp/.tmpAbC123/tmp", "/opt/b/tests/fake_jex", "/home/me/my b"};
    EXPECT_EQ(normalise("command: cd '/home/me/my b' && /bin/true\n", with_space),
              "command: cd <cwd> && /bin/true\n");
    const std::string report =
        "check a ... ok\n"
        "check b ... ok (1.234s)\n"
        "check c ... FAILED (0.012s)\n"
        "command: cd /home/me/b && HOME=/tmp/.tmpAbC123/tmp/.tmpXy9Z0q /opt/b/tests/fake_jex "
        "--message-file /tmp/.tmpAbC123/tmp/.tmpXy9Z0q/msg.txt\r\n"
        "kept home: /tmp/.tmpAbC123/tmp/.tmpQ1w2E3\n"
        "{\"name\":\"c\",\"time\":0.012,\"message\":\"took 0.012s\"}\n"
        "  time: 0.007\n"
        "# checks: 0 passed, 1 failed in 0.022s\n"
        "<testsuite time=\"0.023\" timestamp=\"2027-01-01T16:26:56\" hostname=\"vm\">\n"
        "<property name=\"version\" value=\"0.1.0\"/>\n"
        "\xff bytes \x1b[31m stay\n";
    EXPECT_EQ(normalise(report, paths),
              "check a ... ok\n"
              "check b ... ok\n"
              "check c ... FAILED (<time>s)\n"
              "command: cd <cwd> && HOME=<home> <jex> --message-file <home>/msg.txt\r\n"
              "kept home: <home>\n"
              "{\"name\":\"c\",\"time\":<time>,\"message\":\"took 0.012s\"}\n"
              "  time: <time>\n"
              "# checks: 0 passed, 1 failed in <time>s\n"
              "<testsuite time=\"<time>\" timestamp=\"<time>\" hostname=\"<host>\">\n"
              "<property name=\"version\" value=\"<version>\"/>\n"
              "\xff bytes \x1b[31m stay\n");
}

TEST(GoldenNormalise, ADifferenceShowsAsTheHunkAroundTheFirstDifferingLines) {
    struct Case {
        const char* what;
        std::string expected;
        std::string actual;
        std::string hunk;  // after the two header lines
    };
    const Case cases[] = {
        {"a changed line, and later ones", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
         "a\nb\nc\nd\nE\nf\ng\nh\nI\nj\n",
         "@@ -2,7 +2,7 @@\n b\n c\n d\n-e\n+E\n f\n g\n h\n[more differences follow]\n"},
        {"lines added at the start", "a\nb\n", "new\nnewer\na\nb\n",
         "@@ -1,2 +1,4 @@\n+new\n+newer\n a\n b\n"},
        {"a carriage return and the last line end", "a\nb\n", "a\r\nb",
         "@@ -1,2 +1,2 @@\n-a\n-b\n+a<CR>\n+b\n\\ No newline at end of file\n"},
        {"control bytes", "x\n", std::string("x\x1b\0\n", 4),
         "@@ -1,1 +1,1 @@\n-x\n+x<0x1b><0x00>\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_difference(c.expected, c.actual, "tests/golden/row/human.txt"),
                  "--- tests/golden/row/human.txt\n+++ the suite's report, normalised\n" + c.hunk)
            << c.what;
    }
}

}  // namespace
}  // namespace golden_reports
