// Runs the built intake-checks as a user would, against our jex and against a fake jex whose
// misbehaviour each case picks, and reads its JSON report.

#include "tests/checks/suite_e2e.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "checks/build_info.hpp"
#include "tests/support/file_bytes.hpp"

namespace suite_e2e {
namespace {

// run_suite names no tool here, unlike run_fake, so the suite itself picks the jex it checks.
// Without --format the report is the human one, which is why the text of run.out is searched and
// run.lines is not used.
TEST_F(SuiteEndToEnd, OurJexPassesAllThreeChecks) {
    const SuiteRun run = run_suite({});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("checks: 3 passed, 0 failed"), std::string::npos) << run.out;
    // run_suite points the suite's temporary directory at temp_base, so a home left over from a
    // check would show up here as an entry.
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, OurJexPassesInTheJsonReportToo) {
    const SuiteRun run = run_suite({"--format", "json", "--threads", "3"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        // check() returns a copy, so operator[] may add an empty text for a missing key without
        // touching the run. A check that did not run thus fails the comparison and does not throw.
        EXPECT_EQ(run.check(name)["outcome"], "passed") << name << "\n" << run.out;
    }
    // back() on an empty vector is undefined, so the test has to stop here when no JSON line was
    // read.
    ASSERT_FALSE(run.lines.empty());
    // The totals stand on the last line of the report. They are compared as texts because
    // read_report turns each number into its digits.
    EXPECT_EQ(run.lines.back().at("passed"), "3");
    EXPECT_EQ(run.lines.back().at("failed"), "0");
}

// What each check must report for one behaviour of the tool; "" means passed.
struct MisbehaviourCase {
    // Also the source of the test's name, so two cases must still differ once everything but ASCII
    // letters and digits has become an underscore.
    const char* what;
    // Backslash escapes are passed on as two characters, as in "\\r\\n", while the expected
    // messages hold the real bytes: the fake tool turns the one into the other.
    std::map<std::string, std::string> env;
    std::string message_file;
    std::string positional;
    std::string stdin_body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const MisbehaviourCase& c, std::ostream* out) {
    *out << c.what;
}

// WithParamInterface is added rather than TestWithParam, because SuiteEndToEnd already derives
// from testing::Test and a second copy of that base would be ambiguous.
class SuiteAgainstMisbehavingTool : public SuiteEndToEnd,
                                    public testing::WithParamInterface<MisbehaviourCase> {};

// One run of the suite covers all three checks, since the same misbehaviour can pass one and fail
// another. Each expected message is compared whole, so a change of wording in a check has to be
// made in the table as well.
TEST_P(SuiteAgainstMisbehavingTool, EachCheckReportsExactlyItsMessage) {
    const MisbehaviourCase& c = GetParam();
    const SuiteRun run = run_fake(c.env);
    const std::pair<const char*, std::string> expected[] = {
        {"message_file_body_accepted", c.message_file},
        {"positional_mangled_body_rejected", c.positional},
        {"stdin_body_accepted", c.stdin_body},
    };
    // Decides the exit code expected at the end: one non-empty message is enough for 101. The case
    // with invalid UTF-8, where only the positional check fails, expects 101, and the honoured
    // contract expects 0.
    bool any_failed = false;
    for (const auto& [name, message] : expected) {
        const JsonObject line = run.check(name);
        if (message.empty()) {
            // The line is const, so operator[] is not available, and at() would throw for a check
            // that did not run. Counting first turns that into a readable "(missing)".
            EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "passed")
                << name << "\n"
                << run.out;
        } else {
            any_failed = true;
            EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "failed") << name;
            EXPECT_EQ(line.count("message") ? line.at("message") : "(missing)", message) << name;
            // Only the start of the location is fixed, so that code can move within the checks'
            // sources without breaking this test.
            EXPECT_TRUE(line.count("location") && line.at("location").starts_with("checks/"))
                << name << "\n"
                << run.out;
        }
    }
    EXPECT_EQ(run.exit_code, any_failed ? 101 : 0) << run.out << run.err;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
}

// The "1 s" in this text comes from INTAKE_RUN_TIMEOUT=1 in the case of the tool that never exits,
// so the two must change together.
const std::string kTimedOut =
    R"(spawn jex: Custom { kind: TimedOut, error: "the run exceeded 1 s and was killed" })";

// The messages show the order of the tests inside each check. The accepting checks look at the
// exit status first and at the marker second: exit 1 with the marker present gives "expected
// success". The rejecting check wants a non-zero exit first and then a diagnostic on stderr, where
// either NEW-ALARM-INVALID or MSYS-mangled alone will do. Only the stdin check shows stdout in its
// message. In the case with invalid UTF-8, \xff becomes one replacement character and \xc0\x80
// becomes two, one for each bad byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuiteAgainstMisbehavingTool,
    testing::Values(
        MisbehaviourCase{"contract honoured", {}, "", "", ""},
        MisbehaviourCase{
            "non-zero exit with the marker present",
            {{"FAKE_JEX_EXIT", "1"},
             {"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED\\r\\n"},
             {"FAKE_JEX_STDOUT", "out \"quoted\"\\n"}},
            "expected success; status=ExitStatus(ExitStatus(1)) stderr=NEW-ALARM-SCHEDULED\r\n",
            "expected rejection diagnostic; stderr=NEW-ALARM-SCHEDULED\r\n",
            "expected success; status=ExitStatus(ExitStatus(1)) stdout=out \"quoted\"\n "
            "stderr=NEW-ALARM-SCHEDULED\r\n"},
        MisbehaviourCase{"the marker on stdout only",
                         {{"FAKE_JEX_STDOUT", "NEW-ALARM-SCHEDULED"},
                          {"FAKE_JEX_STDERR", "done\\n"},
                          {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=done\n",
                         "expected non-zero exit; stderr=done\n",
                         "expected scheduled status; stderr=done\n"},
        MisbehaviourCase{"a lower-case marker",
                         {{"FAKE_JEX_STDERR", "new-alarm-scheduled"}, {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=new-alarm-scheduled",
                         "expected non-zero exit; stderr=new-alarm-scheduled",
                         "expected scheduled status; stderr=new-alarm-scheduled"},
        MisbehaviourCase{"empty stderr and exit 0",
                         {{"FAKE_JEX_STDERR", ""}, {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=",
                         "expected non-zero exit; stderr=",
                         "expected scheduled status; stderr="},
        MisbehaviourCase{
            "invalid UTF-8 around the marker",
            {{"FAKE_JEX_STDERR", "\\xffNEW-ALARM-SCHEDULED\\xc0\\x80"}, {"FAKE_JEX_EXIT", "0"}},
            "",
            "expected non-zero exit; stderr=" + R + "NEW-ALARM-SCHEDULED" + R + R,
            ""},
        MisbehaviourCase{
            "a refusal of everything",
            {{"FAKE_JEX_STDERR", "error: NEW-ALARM-INVALID: no"}, {"FAKE_JEX_EXIT", "3"}},
            "expected success; status=ExitStatus(ExitStatus(3)) stderr=error: "
            "NEW-ALARM-INVALID: no",
            "",
            "expected success; status=ExitStatus(ExitStatus(3)) stdout= stderr=error: "
            "NEW-ALARM-INVALID: no"},
        MisbehaviourCase{"MSYS-mangled alone with exit 255",
                         {{"FAKE_JEX_STDERR", "body is MSYS-mangled"}, {"FAKE_JEX_EXIT", "255"}},
                         "expected success; status=ExitStatus(ExitStatus(255)) stderr=body is "
                         "MSYS-mangled",
                         "",
                         "expected success; status=ExitStatus(ExitStatus(255)) stdout= stderr=body "
                         "is MSYS-mangled"},
        MisbehaviourCase{"the diagnostic on stdout only",
                         {{"FAKE_JEX_STDOUT", "NEW-ALARM-INVALID MSYS-mangled"},
                          {"FAKE_JEX_STDERR", ""},
                          {"FAKE_JEX_EXIT", "2"}},
                         "expected success; status=ExitStatus(ExitStatus(2)) stderr=",
                         "expected rejection diagnostic; stderr=",
                         "expected success; status=ExitStatus(ExitStatus(2)) "
                         "stdout=NEW-ALARM-INVALID MSYS-mangled stderr="},
        MisbehaviourCase{
            "a tool that never reads its input", {{"FAKE_JEX_READ_STDIN", "0"}}, "", "", ""},
        MisbehaviourCase{"a tool that never exits",
                         {{"FAKE_JEX_HANG", "1"}, {"INTAKE_RUN_TIMEOUT", "1"}},
                         // What the tool wrote before it hung follows the error.
                         kTimedOut + " stdout= stderr=NEW-ALARM-SCHEDULED id=fake due=+1h\n",
                         kTimedOut + " stdout= stderr=NEW-ALARM-INVALID: MSYS-mangled body\n",
                         kTimedOut + " stdout= stderr=NEW-ALARM-SCHEDULED id=fake due=+1h\n"}),
    [](const testing::TestParamInfo<MisbehaviourCase>& info) {
        // GoogleTest allows only ASCII letters, digits and underscores in these names, so "a tool
        // that never exits" becomes a_tool_that_never_exits.
        std::string name;
        for (const char c : std::string(info.param.what)) {
            // The cast is needed because isalnum is undefined for a negative value, which a plain
            // char can hold.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The failed lookup does not end the suite at once: the checks each report it as their own
// message, so the same text is expected three times, with the usual exit code for failures.
TEST_F(SuiteEndToEnd, AMissingToolFailsEveryCheckUnderItsOwnName) {
    // Nothing creates this path in the scratch directory, so the lookup is certain to fail with
    // NotFound.
    const std::string missing = intake::text::path_to_utf8(scratch() / "no-such-jex");
    const SuiteRun run = run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", missing}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string expected =
        "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: PathError { "
        "path: " +
        intake::text::debug_quoted(missing) +
        ", err: Error { kind: NotFound, message: \"no such file\" } } }";
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_EQ(run.check(name)["message"], expected) << name;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

// A temporary directory where no home can be made: every check ends with the setup message and
// the system's error, and its hint names the variable that moves it, its value, and what to do.
// The tool never starts.
TEST_F(SuiteEndToEnd, ATemporaryDirectoryWhereNoHomeCanBeMadeIsNamedInTheHint) {
    // The suite is given the same folder in TMPDIR, TMP and TEMP; Windows reads TMP first.
    const std::string variable =
        intake::this_process::executable_suffix() == ".exe" ? "TMP" : "TMPDIR";
    // The common end of both hints. A missing folder is also offered "create it, or" in front of
    // it, while a file in the folder's place leaves only this way out.
    const std::string elsewhere = "point " + variable + " at a folder this user can write in";
    const fs::path a_file = scratch() / "a-file";
    test_support::write_file_bytes(a_file, "not a folder");
    // The fake tool writes its record into this folder. It is shared by the three cases and looked
    // at after each one, so it has to stay empty throughout.
    const fs::path record = scratch() / "record";
    fs::create_directories(record);
    // The second case has a missing parent as well. The hint still names the full value of the
    // variable and not the first part of the path that is missing.
    const std::pair<fs::path, std::string> cases[] = {
        {scratch() / "missing", ", which does not exist: create it, or " + elsewhere},
        {scratch() / "missing" / "deeper", ", which does not exist: create it, or " + elsewhere},
        {a_file, ", which is not a folder: " + elsewhere},
    };
    for (const auto& [base, fix] : cases) {
        const std::string value = intake::text::path_to_utf8(base);
        SCOPED_TRACE(value);
        // run_suite applies these after its own three settings, which point at temp_base, so the
        // suite sees the broken folder instead.
        const SuiteRun run = run_fake({{"TMPDIR", value},
                                       {"TMP", value},
                                       {"TEMP", value},
                                       {"FAKE_JEX_RECORD", intake::text::path_to_utf8(record)}});
        EXPECT_EQ(run.exit_code, 101);
        for (const char* name : kCheckNames) {
            // A copy that is not const, so that operator[] can be used below. That operator adds
            // the key it is asked for, so "command" must not be read this way before the
            // contains() test.
            JsonObject check = run.check(name);
            // Only the start is compared, because the system's error code and its text differ
            // between platforms.
            EXPECT_TRUE(check["message"].starts_with(
                "called `Result::unwrap()` on an `Err` value: Os { code: "))
                << check["message"];
            EXPECT_EQ(check["ending"], "setup");
            EXPECT_EQ(check["hint"], variable + " is " + intake::text::debug_quoted(value) + fix);
            EXPECT_FALSE(check.contains("command")) << name;
        }
        EXPECT_TRUE(fs::is_empty(record)) << "the tool was started";
    }
}

// A failure's command names its home: without --keep-homes a note says the home is gone and how
// to keep it; with it the home stays and nothing needs saying.
TEST_F(SuiteEndToEnd, AFailuresCommandSaysWhenItsHomeIsGone) {
    // Ends with a line feed because read_report closes each item of an array with one, and the
    // notes arrive as such an array.
    const std::string note_end =
        ", was removed when the check ended: run the suite again with --keep-homes to keep the "
        "home of a failed check, and the command then runs as it is\n";
    // The pass without --keep-homes expects an empty temp_base at its end, and both passes share
    // that folder, so the pass that keeps a home comes second and clears up after itself.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-homes" : "by default");
        // With a single check selected, at most one home is made in a run, and the note, the
        // command and the folder on disk can be matched to each other.
        std::vector<std::string> args = {"--exact", "stdin_body_accepted"};
        if (keep)
            args.push_back("--keep-homes");
        // Exit code 7 fails this check, as it expects success. A passing check would give no
        // command or note to look at.
        const SuiteRun run = run_fake({{"FAKE_JEX_EXIT", "7"}}, args);
        EXPECT_EQ(run.exit_code, 101);
        JsonObject check = run.check("stdin_body_accepted");
        const std::string home_in_command = "HOME=";
        ASSERT_NE(check["command"].find(home_in_command), std::string::npos) << check["command"];
        const std::string base = intake::text::path_to_utf8(temp_base);
        if (keep) {
            // The streamed check["notes"] is evaluated only when the expectation has failed, so it
            // cannot add the key before contains() looks for it.
            EXPECT_FALSE(check.contains("notes")) << check["notes"];
            // If the report had no kept_home, the path would be empty and is_directory would
            // return false, so a missing key fails here too.
            EXPECT_TRUE(fs::is_directory(intake::text::path_from_utf8(check["kept_home"])));
            for (const auto& entry : fs::directory_iterator(temp_base))
                fs::remove_all(entry.path());
            continue;
        }
        const std::string start = "the isolated home the command names, ";
        // The reference stays valid while other keys are looked up below, because a std::map does
        // not move its elements when one is added.
        const std::string& notes = check["notes"];
        // These two must stop the test: the length computed for substr is unsigned, and it would
        // wrap round if the notes were shorter than the two fixed parts together.
        ASSERT_TRUE(notes.starts_with(start)) << notes;
        ASSERT_TRUE(notes.ends_with(note_end)) << notes;
        // What is left between the fixed parts has to be the path alone. A second note in between
        // would end up in this text, and the search for it in the command would then fail.
        const std::string home =
            notes.substr(start.size(), notes.size() - start.size() - note_end.size());
        EXPECT_TRUE(home.starts_with(base)) << home;
        EXPECT_NE(check["command"].find(home), std::string::npos) << check["command"];
        EXPECT_FALSE(fs::exists(intake::text::path_from_utf8(home)));
        EXPECT_TRUE(temp_base_is_empty());
    }
    // A check that ended before any run has no command, and so nothing to say of one.
    const SuiteRun lookup = run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", ""}});
    EXPECT_FALSE(lookup.check("stdin_body_accepted").contains("notes"));
}

TEST_F(SuiteEndToEnd, FiltersSelectByNameCaseSensitively) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> selected;
    };
    // A plain filter selects by part of a name: "body_accepted" is in two names but not in
    // positional_mangled_body_rejected. With --exact the whole name is wanted, so "stdin" then
    // selects nothing.
    const Case cases[] = {
        {{},
         {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        {{"body_accepted"}, {"message_file_body_accepted", "stdin_body_accepted"}},
        {{"stdin"}, {"stdin_body_accepted"}},
        {{"STDIN"}, {}},
        {{"--exact", "stdin"}, {}},
        {{"--exact", "stdin_body_accepted"}, {"stdin_body_accepted"}},
        {{"nothing-matches"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The value is joined to the option with an equals sign here, while the other tests pass
        // it as an argument of its own, so both spellings are covered.
        args.insert(args.begin(), "--threads=1");
        const SuiteRun run = run_fake({}, args);
        // Comparing whole vectors catches a missing name, one too many and a wrong order alike.
        EXPECT_EQ(run.names(), c.selected) << testing::PrintToString(c.args);
        // A filter that matches nothing counts as a success, so this holds for the empty
        // selections too.
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

TEST_F(SuiteEndToEnd, OneThreadRunsTheChecksInTableOrder) {
    const SuiteRun run = run_fake({}, {"--threads", "1"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(run.names(), (std::vector<std::string>{"message_file_body_accepted",
                                                     "positional_mangled_body_rejected",
                                                     "stdin_body_accepted"}));
}

TEST_F(SuiteEndToEnd, ABadRunTimeoutIsRefusedBeforeAnyCheckStarts) {
    const SuiteRun run = run_fake({{"INTAKE_RUN_TIMEOUT", "soon"}});
    // A failed check gives the same exit code, so it is the empty report below that shows the
    // suite stopped before the checks.
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_TRUE(run.lines.empty()) << run.out;
    EXPECT_NE(run.err.find("INTAKE_RUN_TIMEOUT"), std::string::npos) << run.err;
}

TEST_F(SuiteEndToEnd, BadInputGivesOneLineAndStartsNoCheck) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string line;  // the start of the one line on stderr
    };
    // Two dashes and 20000 letters make the 20002 bytes that the expected message counts. Its
    // quoted part is the first 64 bytes, so the dashes and 62 letters.
    const std::string long_word = "--" + std::string(20000, 'w');
    // A file stands where the JUnit report's folder would have to be made.
    const fs::path in_the_way = scratch() / "in-the-way";
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so it is
    // on disk before the suite runs.
    std::ofstream(in_the_way) << "a file";
    const std::string junit = intake::text::path_to_utf8(in_the_way / "report.xml");
    // Ends at the colon because the system's own error text follows, and that is not the same
    // everywhere.
    const std::string junit_refused =
        "intake-checks: error: could not make the folder of the JUnit report " + junit + ": ";
    // An expected text that ends in a line feed fixes all of stderr, since the loop allows just
    // one line feed there; the others fix only the beginning. run_fake puts "--format json" in
    // front, so the case with "xml" gives the option twice and the later value is the one refused.
    const Case cases[] = {
        {{"--junit", junit}, {}, junit_refused},
        {{}, {{"INTAKE_JUNIT", junit}}, junit_refused},
        {{"--frob"}, {}, "intake-checks: error: unknown option \"--frob\" (try --help)\n"},
        {{"--formt", "json"},
         {},
         "intake-checks: error: unknown option \"--formt\" (did you mean --format? try --help)\n"},
        {{"--timeout", "1.5"},
         {},
         "intake-checks: error: --timeout must be a whole number of seconds from 0 (no limit) to "
         "86400, not \"1.5\" (try --help)\n"},
        {{"--threads", "0"}, {}, "intake-checks: error: invalid thread count \"0\" from --threads"},
        {{"--format", "xml"}, {}, "intake-checks: error: unknown report format \"xml\""},
        {{"--skip"}, {}, "intake-checks: error: option --skip needs a value (try --help)\n"},
        {{long_word},
         {},
         "intake-checks: error: unknown option \"" + long_word.substr(0, 64) +
             "\"... (20002 bytes) (try --help)\n"},
        {{}, {{"INTAKE_THREADS", "many"}}, "intake-checks: error: invalid thread count \"many\""},
        {{},
         {{"INTAKE_THREADS", std::string(20000, '9')}},
         "intake-checks: error: invalid thread count \"" + std::string(64, '9') +
             "\"... (20000 bytes) from environment variable INTAKE_THREADS"},
        {{}, {{"INTAKE_RUN_TIMEOUT", "soon"}}, "intake-checks: error: INTAKE_RUN_TIMEOUT must be"},
        {{},
         {{"INTAKE_RUN_TIMEOUT", std::string(20000, '5')}},
         "intake-checks: error: INTAKE_RUN_TIMEOUT must be a whole number of seconds from 0 (no "
         "limit) to 86400, not \"" +
             std::string(64, '5') + "\"... (20000 bytes)\n"},
    };
    // A tool that started would write what it was given here.
    const fs::path record = scratch() / "record";
    fs::create_directories(record);
    for (const Case& c : cases) {
        // Cut short because some cases hold values of 20000 bytes, which would bury the failure
        // they are meant to label.
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 40) +
                     testing::PrintToString(c.env).substr(0, 60));
        std::map<std::string, std::string> env = c.env;
        // emplace leaves a value alone that the case has already set.
        env.emplace("FAKE_JEX_RECORD", record.string());
        const SuiteRun run = run_fake(env, c.args);
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_TRUE(run.lines.empty()) << run.out;
        // Stronger than the empty list above, because read_report passes over lines that do not
        // start with a brace.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.line)) << run.err.substr(0, 300);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err.substr(0, 300);
        EXPECT_TRUE(run.err.ends_with("\n"));
        // Values are quoted up to 64 bytes, so even the cases with 20000 bytes stay well below
        // this bound.
        EXPECT_LT(run.err.size(), 400u) << "a long value is shown whole";
    }
    // Looked at once after the loop: the folder is shared by the cases, and a tool started by any
    // of them would have left something in it.
    EXPECT_TRUE(fs::is_empty(record)) << "a check started";
}

TEST_F(SuiteEndToEnd, AVeryLongFilterThatIsTextSelectsNothingAndPasses) {
    const SuiteRun run = run_fake({}, {std::string(20000, 'f')});
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 300);
    // Named cut short beside the report, with the checks there are.
    EXPECT_EQ(run.err, "note: no check matches \"" + std::string(64, 'f') +
                           "\"... (20000 bytes); the checks are:\n"
                           "    message_file_body_accepted\n"
                           "    positional_mangled_body_rejected\n"
                           "    stdin_body_accepted\n");
    // No check has a line, yet the report is not empty: the closing line with the totals is still
    // written.
    EXPECT_TRUE(run.names().empty()) << run.out;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().at("passed"), "0");
}

// What a report shows, whatever order the checks end in: each text of `in_order` is found in
// standard output after the one before it, and no text of `absent` is found at all.
struct ReportCase {
    // Becomes the test's name too, by the same rule as in MisbehaviourCase, and so has to stay
    // unique after the replacement.
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> in_order;
    std::vector<std::string> absent;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.what;
}

class WhatAReportShows : public SuiteEndToEnd, public testing::WithParamInterface<ReportCase> {};

TEST_P(WhatAReportShows, InTheOrderGiven) {
    const ReportCase& c = GetParam();
    std::map<std::string, std::string> env = c.env;
    // run_fake is not used because it would ask for JSON in every case, and here the cases choose
    // the format. The fake tool therefore has to be named by hand.
    env.emplace("INTAKE_BIN_jex", kFakeJex);
    std::vector<std::string> args = c.args;
    // One thread for each check lets the later ones end while the first is held up. The cases with
    // kFirstEndsLast would show nothing about order if the checks ran one by one.
    args.insert(args.end(), {"--threads", "3"});
    const SuiteRun run = run_suite(args, env);
    // -1 is what SuiteRun holds when the suite could not be run at all. The real code is left
    // open, since some cases pass and others fail.
    EXPECT_NE(run.exit_code, -1);
    std::size_t from = 0;
    for (const std::string& text : c.in_order) {
        const std::size_t at = run.out.find(text, from);
        // Has to stop the test: adding a length to npos would wrap round and let the next search
        // begin near the start.
        ASSERT_NE(at, std::string::npos)
            << testing::PrintToString(text) << " after offset " << from << " in:\n"
            << run.out;
        // The next search begins after the whole text, so neighbours cannot share a line feed.
        // After "\nok 1 - message_file_body_accepted\n" the text "\nok 2" needs another line feed
        // in front of it.
        from = at + text.size();
    }
    // Searched from the start of the output, not from where the ordered texts ended.
    for (const std::string& text : c.absent)
        EXPECT_EQ(run.out.find(text), std::string::npos) << testing::PrintToString(text) << "\n"
                                                         << run.out;
}

// The last note of a failure whose home is gone: the home's path comes between the two parts.
const std::string kHomeRemovedNote = "note: the isolated home the command names, ";
// Starts with the comma that follows the path. Cases join the two parts to their neighbours, which
// pins the note as the last one before the message.
const std::string kHomeRemovedNoteEnd =
    ", was removed when the check ended: run the suite again with --keep-homes to keep the home "
    "of a failed check, and the command then runs as it is\n";

// The first check of the table ends a good while after the others.
const std::map<std::string, std::string> kFirstEndsLast = {
    {"FAKE_JEX_MESSAGE_FILE_DELAY_MS", "2000"}};
// insert does not replace a key that is there, so a delay given by the caller would win over the
// one in kFirstEndsLast.
std::map<std::string, std::string> first_ends_last_and(std::map<std::string, std::string> env) {
    env.insert(kFirstEndsLast.begin(), kFirstEndsLast.end());
    return env;
}

// With exit code 7 the positional check still passes, as it wants a refusal, which is why only two
// names appear among the failures of the human report. The colour cases fix a ranking: --color
// beats the environment, and NO_COLOR beats both CLICOLOR_FORCE and FORCE_COLOR. An absent "\x1b"
// means no colour code anywhere in the output, not just none around "ok".
INSTANTIATE_TEST_SUITE_P(
    Cases, WhatAReportShows,
    testing::Values(
        ReportCase{"JSON lines in table order",
                   kFirstEndsLast,
                   {"--format", "json"},
                   {R"({"name":"message_file_body_accepted")",
                    R"({"name":"positional_mangled_body_rejected")",
                    R"({"name":"stdin_body_accepted")", R"({"passed":3,"failed":0,"tool":)"},
                   {}},
        ReportCase{
            "TAP version 13 in table order",
            kFirstEndsLast,
            {"--format", "tap"},
            {"TAP version 13\n1..3", "\nok 1 - message_file_body_accepted\n",
             "\nok 2 - positional_mangled_body_rejected\n", "\nok 3 - stdin_body_accepted\n"},
            {}},
        // The human progress lines come as the checks end, here the first one last; the
        // failures after them follow the table.
        ReportCase{
            "human progress lines as checks end, failures in table order",
            first_ends_last_and({{"FAKE_JEX_EXIT", "7"}}),
            {},
            {"check stdin_body_accepted ... FAILED", "check message_file_body_accepted ... FAILED",
             "\n---- message_file_body_accepted ----\n", "\n---- stdin_body_accepted ----\n",
             "\nfailed checks:\n    message_file_body_accepted\n    stdin_body_accepted\n"},
            {}},
        // A marker on the wrong stream: the message alone would show an empty stderr. The
        // command, how it ended and the note come before the message, however long it is.
        ReportCase{"a failure shows the run: command, exit status, streams, a misplaced marker",
                   {{"FAKE_JEX_STDOUT", "NEW-ALARM-SCHEDULED id=fake\\n"}, {"FAKE_JEX_STDERR", ""}},
                   {"--exact", "stdin_body_accepted"},
                   {"running 1 check", "\nchecking ", "fake_jex",
                    "\n---- stdin_body_accepted ----\nfailed at: ", "\ncommand: cd ",
                    "new-alarm test-id +1h\nexit status: exit code 0\n"
                    "note: \"NEW-ALARM-SCHEDULED\" was sought on stderr and not found; stdout "
                    "holds it\n" +
                        kHomeRemovedNote,
                    kHomeRemovedNoteEnd + "message:\nexpected scheduled status; stderr=\nstdout:\n"
                                          "NEW-ALARM-SCHEDULED id=fake\nstderr: (empty)\n"},
                   {"output of passing checks:"}},
        ReportCase{"a marker in another letter case is named",
                   {{"FAKE_JEX_STDERR", "New-Alarm-Scheduled\\n"}},
                   {"--exact", "stdin_body_accepted"},
                   {"\nnote: \"NEW-ALARM-SCHEDULED\" was sought on stderr and not found; stderr "
                    "holds it in another letter case\n" +
                        kHomeRemovedNote,
                    kHomeRemovedNoteEnd +
                        "message:\nexpected scheduled status; stderr=New-Alarm-Scheduled\n",
                    "\nstderr: (shown in the message)\n"},
                   {}},
        ReportCase{
            "a rejection without its words names both",
            {{"FAKE_JEX_EXIT", "1"}, {"FAKE_JEX_STDERR", "msys-mangled body\\n"}},
            {"--exact", "positional_mangled_body_rejected"},
            {"\nnote: \"MSYS-mangled\" was sought on stderr and not found; stderr holds "
             "it in another letter case\n",
             "note: \"NEW-ALARM-INVALID\" was sought on stderr and not found\n" + kHomeRemovedNote,
             kHomeRemovedNoteEnd +
                 "message:\nexpected rejection diagnostic; stderr=msys-mangled body\n"},
            {}},
        ReportCase{"--show-output shows the run of a passing check",
                   {},
                   {"--exact", "stdin_body_accepted", "--show-output"},
                   {"check stdin_body_accepted ... ok\n", "\noutput of passing checks:\n",
                    "\n---- stdin_body_accepted ----\ncommand: ",
                    "new-alarm test-id +1h\nexit status: exit code 0\nstdout: (empty)\n"
                    "stderr:\nNEW-ALARM-SCHEDULED id=fake due=+1h\n"},
                   {"failures:"}},
        ReportCase{"passing checks show no run without --show-output",
                   {},
                   {"--exact", "stdin_body_accepted"},
                   {"check stdin_body_accepted ... ok\n"},
                   {"output of passing checks:", "command: "}},
        ReportCase{"the JSON closing line names the tool checked",
                   {},
                   {"--format", "json"},
                   {R"({"passed":3,"failed":0,"tool":")", "fake_jex"},
                   {}},
        ReportCase{"--color always wins over NO_COLOR",
                   {{"NO_COLOR", "1"}},
                   {"--color", "always"},
                   {" ... \x1b[32mok\x1b[0m\n"},
                   {}},
        ReportCase{"--color never wins over CLICOLOR_FORCE",
                   {{"CLICOLOR_FORCE", "1"}},
                   {"--color", "never"},
                   {" ... ok\n"},
                   {"\x1b"}},
        ReportCase{"CLICOLOR_FORCE steers auto",
                   {{"CLICOLOR_FORCE", "1"}},
                   {},
                   {" ... \x1b[32mok\x1b[0m\n"},
                   {}},
        ReportCase{"NO_COLOR steers auto before CLICOLOR_FORCE",
                   {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}},
                   {},
                   {" ... ok\n"},
                   {"\x1b"}},
        ReportCase{"FORCE_COLOR steers auto, as in a CI log",
                   {{"FORCE_COLOR", "1"}},
                   {},
                   {" ... \x1b[32mok\x1b[0m\n"},
                   {}},
        ReportCase{"NO_COLOR steers auto before FORCE_COLOR",
                   {{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}},
                   {},
                   {" ... ok\n"},
                   {"\x1b"}}),
    [](const testing::TestParamInfo<ReportCase>& info) {
        // The same replacement as for the misbehaviour cases, and dashes fall under it too: a name
        // that starts with "--color" gets two leading underscores.
        std::string name;
        for (const char c : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// What the tool is given: arguments, input, environment and the home's entries.
class WhatTheToolIsGiven : public SuiteEndToEnd {
  protected:
    // Runs one check against the fake tool and returns what the tool recorded, as file name to
    // content. The name is used with --exact, so it must be a check's full name.
    std::map<std::string, std::string> record(const std::string& check) {
        // A folder for each check keeps the records of two calls in one test apart.
        const fs::path dir = scratch() / ("record-" + check);
        fs::create_directories(dir);
        const SuiteRun run = run_fake({{"FAKE_JEX_RECORD", dir.string()}}, {"--exact", check});
        // A failure here does not stop the caller. It reads the map with operator[], so a file
        // that was not written shows up as an empty text in its comparisons.
        EXPECT_EQ(run.check(check)["outcome"], "passed") << run.out;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            files[entry.path().filename().string()] = test_support::read_file_bytes(entry.path());
        }
        return files;
    }

    // Each NUL ends an item, so "a", NUL, NUL gives "a" and an empty text, and an empty argument
    // is not lost. Text after the last NUL counts as an item only if there is some, so empty input
    // gives no items.
    static std::vector<std::string> split_nul(const std::string& joined) {
        std::vector<std::string> parts;
        std::string current;
        for (const char c : joined) {
            if (c == '\0') {
                parts.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty())
            parts.push_back(current);
        return parts;
    }

    // The settings name the tool path built into the suite, not the fake tool that INTAKE_BIN_jex
    // puts in its place for the run. The result is compared byte for byte, so key order and
    // spacing matter.
    static std::string expected_settings() {
        std::string path(intake::checks::build_info::kToolPath);
        // Forward slashes need no escaping in JSON, so a path such as C:\bin\jex is expected as
        // C:/bin/jex on Windows.
        std::replace(path.begin(), path.end(), '\\', '/');
        return R"({"env":{"JEX":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
    }
};

TEST_F(WhatTheToolIsGiven, StdinBodyArrivesWholeWithoutALineEnd) {
    auto files = record("stdin_body_accepted");
    EXPECT_EQ(split_nul(files["args"]), (std::vector<std::string>{"new-alarm", "test-id", "+1h"}));
    // A line feed added on the way would make this fail, unlike the message file, whose text is
    // expected to end with one.
    EXPECT_EQ(files["stdin"], "stdin reminder body");
    const auto env = split_nul(files["env"]);
    // Guards the indexes below. The first value is the home, the second must repeat it, and the
    // third is the qor folder inside it.
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[1], env[0]);
    EXPECT_EQ(env[2], (fs::path(env[0]) / "qor").string());
    // The home sits directly in the temporary directory, which is what lets temp_base_is_empty
    // notice one that was left behind.
    EXPECT_EQ(fs::path(env[0]).parent_path(), temp_base);
    EXPECT_EQ(files["settings"], expected_settings());
    EXPECT_EQ(files["live"], R"({"ids":[],"last_used":""})");
    // Only the length is compared, 12 bytes, because a directory may list its entries in either
    // order.
    EXPECT_EQ(files["home-entries"].size(), std::string(".claude\nqor\n").size());
    EXPECT_EQ(files["qor-empty"], "yes");
}

TEST_F(WhatTheToolIsGiven, MessageFileIsNamedInFullAndStdinIsEmpty) {
    auto files = record("message_file_body_accepted");
    const auto args = split_nul(files["args"]);
    // Needed before the iterator arithmetic and args[4] below, which would run past the end of a
    // shorter list.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--message-file"}));
    const auto env = split_nul(files["env"]);
    ASSERT_EQ(env.size(), 3u);
    // The file lies inside the home and is passed with its full path, so the tool finds it from
    // whatever directory it is started in.
    EXPECT_EQ(args[4], (fs::path(env[0]) / "msg.txt").string());
    EXPECT_EQ(files["message"], "reminder from file\n");
    EXPECT_EQ(files["stdin"], "");
}

TEST_F(WhatTheToolIsGiven, MangledBodyArrivesAsOneArgumentAfterDoubleDash) {
    auto files = record("positional_mangled_body_rejected");
    // The arguments were recorded with NULs between them, so the spaces inside the last item show
    // that the body was not split into words. The "--" in front of it ends the options.
    EXPECT_EQ(split_nul(files["args"]),
              (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--",
                                        "C:/Program Files/Git/gsd-plan-phase 19"}));
    EXPECT_EQ(files["stdin"], "");
}

}  // namespace
}  // namespace suite_e2e
