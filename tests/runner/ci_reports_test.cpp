// The reports CI systems read (a JUnit XML file beside the standard-output report, TAP on
// standard output) read back by the real consumers: Python's XML parser and Perl's prove. And
// the options that go with them: --no-checks, --color.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/text/path_text.hpp"
#include "process/command.hpp"
#include "runner/check.hpp"
#include "runner/runner.hpp"
#include "runner/settings.hpp"
#include "tests/runner/support.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/test_runs.hpp"

namespace intake::runner::testing {
namespace ci_reports {

namespace fs = std::filesystem;

// The tool output of the failing check: an escape sequence, a byte that is not UTF-8, a
// carriage return, and text that would end a CDATA section.
const std::string kToolStderr = "\x1b[31mNEW-ALARM-FAILED\x1b[0m \xFF bad\r\nend ]]> <&>\n";
const std::string kFailureMessage =
    "expected success; status=ExitStatus(ExitStatus(3))\nsecond line";

void passes() {}
void fails_after_a_run() {
    // The fields a run of a tool gives, as the suite attaches them.
    attach({.key = "command",
            .value = "cd /work/here && printf '%s' 'stdin reminder body' | HOME='/tmp/home one' "
                     "QOR_HOME='/tmp/home one/qor' /opt/jex new-alarm test-id +1h"});
    attach({.key = "exit_status",
            .label = "exit status",
            .value = "exit code 3",
            .numbers = {{"exit_code", 3}}});
    attach({.key = "stdout", .value = "out\x01put", .kind = FieldKind::Stdout});
    attach({.key = "stderr", .value = kToolStderr, .kind = FieldKind::Stderr});
    fail(kFailureMessage);
}
void fails_in_setup() {
    (void)unwrap(Result<int>(Error::with_message(ErrorKind::NotFound, "no home")));
}
void interrupts() {
    current_settings().process->interrupts().request("SIGINT");
}

// Passing, failing, failing in setup, interrupting the run (while passing itself), and one
// that the interrupt keeps from running.
std::vector<CheckEntry> mixed_table() {
    return {
        make_entry("a_passes", check_wrapper<passes>, 10),
        make_entry("b_fails", check_wrapper<fails_after_a_run>, 20),
        make_entry("c_setup_fails", check_wrapper<fails_in_setup>, 30),
        make_entry("d_interrupts", check_wrapper<interrupts>, 40),
        make_entry("e_never_runs", check_wrapper<passes>, 50),
    };
}

const ProgramHelp kHelp{.program = "checks",
                        .epilog = {},
                        .version = "9.8.7 (test)",
                        .properties = {{"tool", "/opt/jex"}, {"version", "9.8.7"}}};

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

ProgramRun run_program(const std::string& program, std::vector<std::string> arguments) {
    auto outcome = test_support::RunBuilder(program).args(std::move(arguments)).run();
    if (!outcome) {
        ADD_FAILURE() << program << ": " << outcome.error().debug();
        return {};
    }
    return {static_cast<int>(outcome.value().status.code().value_or(999)),
            outcome.value().stdout_bytes, outcome.value().stderr_bytes};
}

// Each run() makes a process lifetime of its own, so an interrupt stays with the run it cut.
class CiReportsTest : public test_support::ScratchDirTest {
  protected:
    RunOutput run_mixed(std::vector<std::string> arguments) {
        std::ostringstream out;
        std::ostringstream err;
        arguments.insert(arguments.begin(), {"--threads", "1"});
        const int code = run(mixed_table(), arguments, out, err, kHelp);
        return {code, out.str(), err.str()};
    }

    ScopedVariable no_threads_{kThreadsVariable, std::nullopt};
    ScopedVariable no_junit_{kJunitVariable, std::nullopt};
};

// The elements of an XML file as Python's parser reads them, one object each in document order.
std::vector<JsonObject> xml_elements(const fs::path& file) {
    const ProgramRun parsed =
        run_program(INTAKE_TEST_PYTHON, {INTAKE_TEST_XML_ELEMENTS, text::path_to_utf8(file)});
    EXPECT_EQ(parsed.code, 0) << parsed.err;
    std::vector<JsonObject> elements;
    for (const std::string& line : lines_of(parsed.out)) {
        if (line.empty())
            continue;
        auto object = parse_json_line(line);
        EXPECT_TRUE(object) << line;
        if (object)
            elements.push_back(std::move(*object));
    }
    return elements;
}

std::string field(const JsonObject& element, const std::string& name) {
    const auto found = element.find(name);
    return found == element.end() ? "(none)" : std::get<std::string>(found->second);
}

std::vector<std::string> attribute_names(const JsonObject& element) {
    std::vector<std::string> names;
    for (const auto& [key, value] : element) {
        if (key.starts_with('@'))
            names.push_back(key.substr(1));
    }
    return names;
}

bool is_seconds(const std::string& text) {
    return std::regex_match(text, std::regex("[0-9]+\\.[0-9]{3}"));
}

TEST_F(CiReportsTest, JunitFileIsWellFormedAndHoldsEveryCheckFieldByField) {
    if (std::string(INTAKE_TEST_PYTHON).empty())
        GTEST_SKIP() << "python3 is not available to parse the XML";
    const fs::path file = scratch() / "report.xml";
    const RunOutput result = run_mixed({"--junit", text::path_to_utf8(file)});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err, "");
    // The human report is written as well, as without --junit.
    EXPECT_NE(result.out.find("check b_fails ... FAILED"), std::string::npos) << result.out;

    const std::string bytes = test_support::read_file_bytes(file);
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << "a raw escape character in the XML";
    EXPECT_EQ(bytes.find("&#27;"), std::string::npos) << "a reference to a character XML forbids";

    const std::vector<JsonObject> elements = xml_elements(file);
    ASSERT_FALSE(elements.empty());
    std::map<std::string, std::vector<JsonObject>> by_path;
    for (const JsonObject& element : elements)
        by_path[field(element, "path")].push_back(element);

    const JsonObject& root = elements.front();
    EXPECT_EQ(field(root, "path"), "testsuites");
    EXPECT_EQ(attribute_names(root),
              (std::vector<std::string>{"errors", "failures", "name", "tests", "time"}));
    EXPECT_EQ(field(root, "@name"), "intake-checks");
    EXPECT_EQ(field(root, "@tests"), "5");
    EXPECT_EQ(field(root, "@failures"), "1");
    EXPECT_EQ(field(root, "@errors"), "1");
    EXPECT_TRUE(is_seconds(field(root, "@time"))) << field(root, "@time");

    ASSERT_EQ(by_path["testsuites/testsuite"].size(), 1u);
    const JsonObject& suite = by_path["testsuites/testsuite"].front();
    EXPECT_EQ(attribute_names(suite),
              (std::vector<std::string>{"errors", "failures", "hostname", "name", "skipped",
                                        "tests", "time", "timestamp"}));
    EXPECT_EQ(field(suite, "@tests"), "5");
    EXPECT_EQ(field(suite, "@failures"), "1");
    EXPECT_EQ(field(suite, "@errors"), "1");
    EXPECT_EQ(field(suite, "@skipped"), "1");
    EXPECT_TRUE(
        std::regex_match(field(suite, "@timestamp"),
                         std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << field(suite, "@timestamp");
    EXPECT_NE(field(suite, "@hostname"), "");

    std::map<std::string, std::string> properties;
    for (const JsonObject& property : by_path["testsuites/testsuite/properties/property"])
        properties[field(property, "@name")] = field(property, "@value");
    EXPECT_EQ(properties,
              (std::map<std::string, std::string>{{"tool", "/opt/jex"}, {"version", "9.8.7"}}));

    const auto& cases = by_path["testsuites/testsuite/testcase"];
    std::vector<std::string> names;
    for (const JsonObject& testcase : cases) {
        names.push_back(field(testcase, "@name"));
        EXPECT_EQ(field(testcase, "@classname"), "intake-checks");
        EXPECT_TRUE(is_seconds(field(testcase, "@time"))) << field(testcase, "@time");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a_passes", "b_fails", "c_setup_fails",
                                               "d_interrupts", "e_never_runs"}));

    // Which element each outcome gives, in document order: the children of the test cases.
    std::vector<std::string> outcome_elements;
    for (const JsonObject& element : elements) {
        const std::string path = field(element, "path");
        if (path.starts_with("testsuites/testsuite/testcase/"))
            outcome_elements.push_back(path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(outcome_elements, (std::vector<std::string>{"failure", "system-out", "system-err",
                                                          "error", "skipped"}));

    const JsonObject& failure = by_path["testsuites/testsuite/testcase/failure"].at(0);
    EXPECT_EQ(field(failure, "@message"), "expected success; status=ExitStatus(ExitStatus(3))");
    EXPECT_EQ(field(failure, "@type"), "check");
    const std::string body = field(failure, "text");
    for (const std::string& part :
         {kFailureMessage, std::string("failed at: "),
          std::string("command: cd /work/here && printf '%s' 'stdin reminder body' | "
                      "HOME='/tmp/home one' QOR_HOME='/tmp/home one/qor' /opt/jex new-alarm "
                      "test-id +1h\n"),
          std::string("exit status: exit code 3\n")}) {
        EXPECT_NE(body.find(part), std::string::npos) << part << "\nin:\n" << body;
    }

    EXPECT_EQ(field(by_path["testsuites/testsuite/testcase/system-out"].at(0), "text"),
              "out\\x01put");
    // The escape shows as text, the stray byte as U+FFFD, the carriage return survives, and
    // markup characters come back as they were.
    EXPECT_EQ(field(by_path["testsuites/testsuite/testcase/system-err"].at(0), "text"),
              "\\x1B[31mNEW-ALARM-FAILED\\x1B[0m \xEF\xBF\xBD bad\r\nend ]]> <&>\n");

    const JsonObject& error = by_path["testsuites/testsuite/testcase/error"].at(0);
    EXPECT_TRUE(field(error, "@message").starts_with(std::string(kUnwrapText) + ": "))
        << field(error, "@message");
    EXPECT_EQ(field(error, "@type"), "setup");
    EXPECT_EQ(field(by_path["testsuites/testsuite/testcase/skipped"].at(0), "@message"),
              "interrupted");
}

TEST_F(CiReportsTest, JunitFileComesFromTheVariableWhenTheOptionIsAbsentAndReplacesAnOldOne) {
    const fs::path option_file = scratch() / "option.xml";
    const fs::path variable_file = scratch() / "variable.xml";
    test_support::write_file_bytes(variable_file, "stale: all passed");
    ScopedVariable variable{kJunitVariable, text::path_to_utf8(variable_file)};

    run_mixed({"--junit", text::path_to_utf8(option_file)});
    EXPECT_TRUE(fs::exists(option_file));
    EXPECT_EQ(test_support::read_file_bytes(variable_file), "stale: all passed");

    run_mixed({});
    EXPECT_TRUE(test_support::read_file_bytes(variable_file).starts_with("<?xml"));
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch()), fs::directory_iterator()), 2);
}

TEST_F(CiReportsTest, AJunitFileThatCannotBeWrittenIsRefusedBeforeAnyCheckRuns) {
    // A file stands where the report's folder would have to be made; a folder where the report
    // would be.
    test_support::write_file_bytes(scratch() / "not-a-folder", "");
    fs::create_directory(scratch() / "a-folder");
    const std::string under_a_file = text::path_to_utf8(scratch() / "not-a-folder" / "report.xml");
    const std::string a_folder = text::path_to_utf8(scratch() / "a-folder");
    const std::pair<std::string, std::string> cases[] = {
        {under_a_file, "could not make the folder of the JUnit report " + under_a_file + ": "},
        {a_folder, "could not write the JUnit report " + a_folder + ": a folder, not a file"},
    };
    for (const auto& [file, start] : cases) {
        SCOPED_TRACE(file);
        const RunOutput result = run_mixed({"--junit", file});
        EXPECT_EQ(result.code, kExitFailure);
        EXPECT_EQ(result.out, "") << "a check ran";
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("checks: error: " + start)) << result.err;
    }
}

TEST_F(CiReportsTest, TheJunitReportsFolderIsMadeWhenMissing) {
    const fs::path file = scratch() / "reports" / "junit" / "report.xml";
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<CheckEntry> table = {make_entry("a_passes", check_wrapper<passes>)};
    const std::vector<std::string> arguments = {"--junit", text::path_to_utf8(file)};
    EXPECT_EQ(run(table, arguments, out, err), kExitSuccess) << err.str();
    EXPECT_TRUE(test_support::read_file_bytes(file).starts_with("<?xml"));
}

// The TAP stream is given to prove, which must count it as we do and find nothing to complain
// of: of a passing run, and of one with failures, setup errors and an interrupt.
TEST_F(CiReportsTest, ProveReadsTheTapReportWithTheRightCountsAndNoParseError) {
    if (std::string(INTAKE_TEST_PROVE).empty())
        GTEST_SKIP() << "prove is not available";
    struct Case {
        std::vector<CheckEntry> table;
        std::vector<std::string> in_summary;
    };
    const Case cases[] = {
        {{make_entry("a_passes", check_wrapper<passes>),
          make_entry("b_passes", check_wrapper<passes>)},
         {"All tests successful.", "Tests=2", "Result: PASS"}},
        {mixed_table(),
         {"Tests: 5 Failed: 2)", "Failed tests:  2-3", "(less 1 skipped subtest: 2 okay)",
          "Result: FAIL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_summary.back());
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string> arguments = {"--threads", "1", "--format", "tap"};
        run(c.table, arguments, out, err, kHelp);
        const std::vector<std::string> lines = lines_of(out.str());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "TAP version 13");
        EXPECT_EQ(lines[1], "1.." + std::to_string(c.table.size()));

        const fs::path file = scratch() / "report.tap";
        test_support::write_file_bytes(file, out.str());
        const ProgramRun proved =
            run_program(INTAKE_TEST_PROVE, {"--exec", "cat", text::path_to_utf8(file)});
        for (const std::string& part : c.in_summary)
            EXPECT_NE(proved.out.find(part), std::string::npos) << part << "\n" << proved.out;
        EXPECT_EQ(proved.out.find("Parse errors"), std::string::npos) << proved.out;
        EXPECT_EQ(proved.err, "");
    }
}

TEST_F(CiReportsTest, TapWithNoCheckSelectedIsASkippedPlan) {
    const RunOutput result = run_mixed({"--format=tap", "no_such_check"});
    EXPECT_EQ(result.code, kExitSuccess);
    EXPECT_EQ(result.out.substr(0, result.out.find("\n#")),
              "TAP version 13\n1..0 # SKIP no check selected");
}

TEST_F(CiReportsTest, NoChecksErrorFailsAnEmptySelectionWithOneErrorLineAndTheChecks) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        bool report_written;
    };
    const Case cases[] = {
        {{"no_such_check"}, kExitSuccess, true},
        {{"no_such_check", "--no-checks", "ignore"}, kExitSuccess, true},
        {{"no_such_check", "--no-checks", "error"}, kExitFailure, false},
        {{"a_passes", "--exact", "--no-checks=error"}, kExitSuccess, true},
        {{"a_pass", "--exact", "--no-checks=error"}, kExitFailure, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const RunOutput result = run_mixed(c.arguments);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(!result.out.empty(), c.report_written) << result.out;
        if (c.code == kExitFailure) {
            const auto lines = lines_of(result.err);
            ASSERT_EQ(lines.size(), 7u) << result.err;
            EXPECT_TRUE(lines[0].starts_with("checks: error: no check matches")) << result.err;
            EXPECT_TRUE(
                lines[1].starts_with("note: no check matches \"" + c.arguments.front() + "\""))
                << result.err;
            EXPECT_EQ(lines[2], "    a_passes");
            EXPECT_EQ(lines[6], "    e_never_runs");
        }
    }
}

TEST(Color, TheOptionWinsThenNoColorThenClicolorForceThenTheTerminal) {
    struct Case {
        ColorChoice choice;
        ColorEnvironment environment;
        bool colored;
    };
    const Case cases[] = {
        {ColorChoice::Auto, {std::nullopt, std::nullopt, "xterm", true}, true},
        {ColorChoice::Auto, {std::nullopt, std::nullopt, std::nullopt, true}, true},
        {ColorChoice::Auto, {std::nullopt, std::nullopt, "xterm", false}, false},
        {ColorChoice::Auto, {std::nullopt, std::nullopt, "dumb", true}, false},
        {ColorChoice::Auto, {"1", std::nullopt, "xterm", true}, false},
        {ColorChoice::Auto, {"", std::nullopt, "xterm", true}, true},
        {ColorChoice::Auto, {std::nullopt, "1", "xterm", false}, true},
        {ColorChoice::Auto, {std::nullopt, "1", "dumb", false}, true},
        {ColorChoice::Auto, {std::nullopt, "0", "xterm", false}, false},
        {ColorChoice::Auto, {"1", "1", "xterm", true}, false},
        {ColorChoice::Always, {std::nullopt, std::nullopt, "dumb", false}, true},
        {ColorChoice::Always, {"1", std::nullopt, "xterm", true}, true},
        {ColorChoice::Always, {"1", "0", "dumb", false}, true},
        {ColorChoice::Never, {std::nullopt, "1", "xterm", true}, false},
        {ColorChoice::Never, {std::nullopt, std::nullopt, "xterm", true}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(use_color(cases[i].choice, cases[i].environment), cases[i].colored);
    }
}

TEST(Color, ForceColorTurnsAutoOnUnlessNoColorOrTheOptionDecides) {
    struct Case {
        ColorChoice choice;
        std::optional<std::string> no_color;
        std::optional<std::string> force_color;
        bool stdout_is_terminal;
        bool colored;
    };
    const Case cases[] = {
        // A CI log: no terminal, FORCE_COLOR set to anything but "" and "0".
        {ColorChoice::Auto, std::nullopt, "1", false, true},
        {ColorChoice::Auto, std::nullopt, "true", false, true},
        {ColorChoice::Auto, std::nullopt, "3", false, true},
        // Empty and "0" force nothing, and take nothing away from a terminal either.
        {ColorChoice::Auto, std::nullopt, "", false, false},
        {ColorChoice::Auto, std::nullopt, "0", false, false},
        {ColorChoice::Auto, std::nullopt, "0", true, true},
        // NO_COLOR wins over it, unless NO_COLOR is empty.
        {ColorChoice::Auto, "1", "1", true, false},
        {ColorChoice::Auto, "", "1", false, true},
        // The option decides alone.
        {ColorChoice::Never, std::nullopt, "1", true, false},
        {ColorChoice::Always, "1", "0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NO_COLOR=" << c.no_color.value_or("(unset)")
                                          << " FORCE_COLOR=" << c.force_color.value_or("(unset)")
                                          << " terminal=" << c.stdout_is_terminal);
        const ColorEnvironment environment{.no_color = c.no_color,
                                           .clicolor_force = std::nullopt,
                                           .term = "xterm",
                                           .stdout_is_terminal = c.stdout_is_terminal,
                                           .force_color = c.force_color};
        EXPECT_EQ(use_color(c.choice, environment), c.colored);
    }
}

TEST_F(CiReportsTest, OnlyTheHumanReportIsEverColored) {
    ScopedVariable no_color{"NO_COLOR", std::nullopt};
    const RunOutput human = run_mixed({"--color", "always"});
    EXPECT_NE(human.out.find("check a_passes ... \x1b[32mok\x1b[0m\n"), std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("check b_fails ... \x1b[31mFAILED\x1b[0m"), std::string::npos);
    for (const char* format : {"json", "tap"}) {
        const RunOutput other = run_mixed({"--color=always", "--format", format});
        EXPECT_EQ(other.out.find('\x1b'), std::string::npos) << format << "\n" << other.out;
    }
    EXPECT_EQ(run_mixed({"--color=never"}).out.find('\x1b'), std::string::npos);
}

TEST_F(CiReportsTest, VersionPrintsTheProgramsVersion) {
    const RunOutput result = run_mixed({"--version"});
    EXPECT_EQ(result.code, kExitSuccess);
    EXPECT_EQ(result.out, "checks 9.8.7 (test)\n");
}

}  // namespace ci_reports
}  // namespace intake::runner::testing
