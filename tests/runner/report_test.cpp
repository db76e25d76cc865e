// The human and JSON reports: their layout, messages kept whole with control characters shown,
// JSON escaping, and a report that cannot be written.

#include "runner/report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <streambuf>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace reports {

// Control characters, both quotes, a backslash, a carriage return before the line end, valid
// multibyte UTF-8 and one byte that is not UTF-8.
const std::string kAwkwardMessage =
    "line one\r\nline \"two\" \\ 'three'\ttab\x01\x1f\x7f end \xC3\xA9 \xF0\x9F\x98\x80 \xFF!";
// The same text as a whole JSON string, outer quotes included, so a test can append it straight
// after a key. Only the double quotes, the backslash and the control characters are escaped, DEL
// among them. Valid multibyte characters stay as raw bytes, and the stray byte \xFF becomes the
// replacement character, EF BF BD.
const std::string kAwkwardMessageJson =
    "\"line one\\r\\nline \\\"two\\\" \\\\ 'three'\\ttab\\u0001\\u001f\\u007f end \xC3\xA9 "
    "\xF0\x9F\x98\x80 \xEF\xBF\xBD!\"";

void passes() {}
// Notes the way a check's home does: from a destructor, also while a failure leaves the check.
struct NotesOnTheWayOut {
    // Runs on a normal return and during unwinding alike. A destructor is noexcept by default, so
    // an exception escaping from here would end the whole test program rather than fail one check.
    ~NotesOnTheWayOut() { note("its isolated home /tmp/.tmpAbC123 was left behind: busy"); }
};
// A note may quote a path from TMPDIR, which may hold a line break and an escape sequence.
const std::string kForgingNote = "first note\r\nwarning: forged \x1b[31m";
// The order matters: the forging note is recorded in the body and the home note only when `home`
// is destroyed at the closing brace. The tests expect the two notes in that order.
void notes_and_passes() {
    note(kForgingNote);
    NotesOnTheWayOut home;
}
// The home note is recorded after fail() has already raised the failure, so it reaches the report
// only if notes are collected once unwinding is over.
void notes_and_fails() {
    NotesOnTheWayOut home;
    fail("it broke");
}
void chatty_pass() {
    check_output() << "noise from a passing check\n";
}
void broken_with_output() {
    // No line end after the second line, so the layout test also shows that the report supplies
    // one before its "message:" heading.
    check_output() << "first line\nsecond line";
    throw std::runtime_error("boom");
}
// Fails by an ordinary exception instead of fail(), and writes nothing: its section must take the
// message from what() and have no "output:" part.
void throws_plain() {
    throw std::runtime_error("x");
}
void fails_awkwardly() {
    fail(kAwkwardMessage);
}
// The failure message is kept plain so that the awkward bytes can reach the report only by way of
// the collected output.
void outputs_awkwardly() {
    check_output() << kAwkwardMessage;
    fail("see output");
}

class ReportTest : public ::testing::Test {
  protected:
    // The thread limit can also come from this variable. Holding it unset for the length of each
    // test keeps the caller's environment from changing the header line or the order in which
    // checks end.
    ScopedVariable no_variable_{kThreadsVariable, std::nullopt};
};

TEST_F(ReportTest, HumanReportLayout) {
    const std::vector<CheckEntry> table = {
        make_entry("ok_check", check_wrapper<chatty_pass>, 10),
        make_entry("broken_check", check_wrapper<broken_with_output>, 20),
        make_entry("quiet_failure", check_wrapper<throws_plain>, 30),
        make_entry("other", check_wrapper<passes>, 40),
    };
    // One thread makes the "check ... ok" lines come out in table order, which the exact
    // comparison below needs. The skipped entry is missing from the 3 and counted in "(1 filtered
    // out)".
    const RunOutput result = run_table(table, {"--threads", "1", "--skip", "other"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err, "");
    // The whole text is compared, blank lines included, once the varying times are removed. The
    // positions 20:5 and 30:5 carry the numbers given to make_entry above.
    EXPECT_EQ(without_times(result.out),
              "running 3 checks, at most 1 at a time (1 filtered out)\n"
              "check ok_check ... ok\n"
              "check broken_check ... FAILED\n"
              "check quiet_failure ... FAILED\n"
              "\n"
              "failures:\n"
              "\n"
              "---- broken_check ----\n"
              "failed at: fake/checks.cpp:20:5\n"
              "output:\n"
              "first line\n"
              "second line\n"
              "message:\n"
              "boom\n"
              "\n"
              "---- quiet_failure ----\n"
              "failed at: fake/checks.cpp:30:5\n"
              "message:\n"
              "x\n"
              "\n"
              "failed checks:\n"
              "    broken_check\n"
              "    quiet_failure\n"
              "\n"
              "checks: 1 passed, 2 failed\n");
}

TEST_F(ReportTest, FailureSectionsFollowTableOrderWhateverTheEndOrder) {
    // With several threads checks end in any order; the sections must not.
    std::vector<CheckEntry> table;
    const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
    for (const char* name : names)
        table.push_back(make_entry(name, check_wrapper<throws_plain>));
    // A thread for each of the six checks, so all may run at once and nothing but the report
    // itself can put the sections in table order.
    const RunOutput result = run_table(table, {"--threads=6"});
    // Keeps only the end of the report, since the progress lines before it may come in any order.
    // If the heading is missing, find gives npos and substr throws, which fails the test.
    const std::string tail = result.out.substr(result.out.find("\nfailed checks:\n"));
    EXPECT_EQ(tail,
              "\nfailed checks:\n    f0\n    f1\n    f2\n    f3\n    f4\n    f5\n\n"
              "checks: 0 passed, 6 failed\n");
    // Zero will do as a start because the header line comes before the first section, so even f0's
    // heading lies beyond it.
    std::size_t previous = 0;
    for (const char* name : names) {
        const std::size_t at = result.out.find(std::string("---- ") + name + " ----");
        // Must come before the comparison: npos is the largest size_t, so a missing heading would
        // pass as "greater than previous".
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, previous);
        previous = at;
    }
}

TEST_F(ReportTest, ShowOutputAddsWhatPassingChecksWrote) {
    const std::vector<CheckEntry> table = {make_entry("chatty", check_wrapper<chatty_pass>)};
    const RunOutput hidden = run_table(table, {"--threads=1"});
    EXPECT_EQ(hidden.out.find("noise"), std::string::npos);

    const RunOutput shown = run_table(table, {"--threads=1", "--show-output"});
    // Pins the place as well as the text: the section stands directly before the totals. The
    // output already ends its line, so just one blank line follows it.
    EXPECT_NE(shown.out.find("\noutput of passing checks:\n\n---- chatty ----\noutput:\n"
                             "noise from a passing check\n\nchecks: 1 passed, 0 failed\n"),
              std::string::npos)
        << shown.out;

    // The JSON report follows the same option: without it a passing check's line has no "output"
    // key at all, rather than an empty one.
    EXPECT_EQ(without_times(run_table(table, {"--format=json"}).out),
              "{\"name\":\"chatty\",\"outcome\":\"passed\"}\n{\"passed\":1,\"failed\":0}\n");
    EXPECT_EQ(without_times(run_table(table, {"--format=json", "--show-output"}).out),
              "{\"name\":\"chatty\",\"outcome\":\"passed\","
              "\"output\":\"noise from a passing check\\n\"}\n"
              "{\"passed\":1,\"failed\":0}\n");
}

TEST_F(ReportTest, HumanReportShowsMessageAndOutputWithTheirControlCharactersVisible) {
    // Whole, line ends and tabs as they are; what would steer a terminal shown as an escape.
    const std::string shown =
        "line one\r\nline \"two\" \\ 'three'\ttab\\u{1}\\u{1f}\\u{7f} end \xC3\xA9 "
        "\xF0\x9F\x98\x80 \xEF\xBF\xBD!";
    const RunOutput result =
        run_table({make_entry("awkward", check_wrapper<fails_awkwardly>)}, {"--threads=1"});
    EXPECT_NE(result.out.find("message:\n" + shown + "\n\nfailed checks:\n"), std::string::npos)
        << result.out;

    const RunOutput output =
        run_table({make_entry("awkward", check_wrapper<outputs_awkwardly>)}, {"--threads=1"});
    // The message ends in "!" with no line end, so the line break before "message:" is the
    // report's own.
    EXPECT_NE(output.out.find("output:\n" + shown + "\nmessage:"), std::string::npos) << output.out;
}

TEST_F(ReportTest, JsonReportEscapesMessageAndOutput) {
    const RunOutput result = run_table({make_entry("awkward", check_wrapper<fails_awkwardly>, 5),
                                        make_entry("outputs", check_wrapper<outputs_awkwardly>, 9)},
                                       {"--threads=1", "--format", "json"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err, "");
    const auto lines = lines_of(without_times(result.out));
    ASSERT_EQ(lines.size(), 3u) << result.out;
    // Cut before the location, which leaves name, outcome and message to be compared exactly, in
    // that order.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(",\"location\":")),
              "{\"name\":\"awkward\",\"outcome\":\"failed\",\"message\":" + kAwkwardMessageJson);
    // The closing brace in the expected ending also fixes "output" as the last key of the line.
    EXPECT_TRUE(lines[1].ends_with(",\"output\":" + kAwkwardMessageJson + "}")) << lines[1];
    EXPECT_EQ(lines[2], "{\"passed\":0,\"failed\":2}");

    // Read back, the text is the message with the stray byte replaced.
    std::string replaced = kAwkwardMessage;
    // One byte gives way to three, so the text read back is two bytes longer than the original
    // message.
    replaced.replace(replaced.find('\xFF'), 1, "\xEF\xBF\xBD");
    for (const std::string& line : lines)
        ASSERT_TRUE(parse_json_line(line)) << line;
    EXPECT_EQ(parse_json_line(lines[0])->at("message"), JsonValue(replaced));
    EXPECT_EQ(parse_json_line(lines[1])->at("output"), JsonValue(replaced));
}

// Takes `room` bytes, then refuses everything.
class FullBuffer : public std::streambuf {
  public:
    explicit FullBuffer(std::size_t room) : room_(room) {}
    std::string taken;

  protected:
    // No put area is ever set, so each single character written to the stream arrives here, while
    // blocks of characters go to xsputn. Both must keep the same limit.
    int_type overflow(int_type c) override {
        // An eof argument means there is no character to store. The answer must be something other
        // than eof, because eof would report a failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (taken.size() >= room_)
            return traits_type::eof();
        taken += traits_type::to_char_type(c);
        return c;
    }
    // Takes what still fits and returns that count; a count below n tells the stream that the
    // write failed. With room 10 and 8 bytes taken, a write of 5 stores 2 and returns 2, and the
    // next stores none. `taken` never grows past room_, so the subtraction cannot wrap.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto fits = std::min<std::streamsize>(n, room_ - taken.size());
        taken.append(s, static_cast<std::size_t>(fits));
        return fits;
    }

  private:
    std::size_t room_;
};

// On standard error each note is one line, escaped as a tool's output is; the JSON line keeps it
// exact; a failure's section shows it with the failure.
TEST_F(ReportTest, NotesGoToStandardErrorAndIntoTheJsonLineAndLeaveVerdictsAlone) {
    const std::vector<CheckEntry> table = {make_entry("fails", check_wrapper<notes_and_fails>),
                                           make_entry("passes", check_wrapper<notes_and_passes>),
                                           make_entry("quiet", check_wrapper<passes>)};
    const std::string home_note = "its isolated home /tmp/.tmpAbC123 was left behind: busy";
    for (const char* format : {"human", "json"}) {
        const RunOutput result = run_table(table, {"--threads=1", "--format", format});
        // The number is written out instead of kExitFailure, so a changed exit code shows up here.
        // It comes from the one failing check; the notes add nothing to it.
        EXPECT_EQ(result.code, 101) << format;
        // The same three lines are expected in both formats. Here even the carriage return and
        // line feed are escaped, unlike in the human report's sections, so the forged "warning:"
        // cannot begin a line of its own.
        EXPECT_EQ(lines_of(result.err), (std::vector<std::string>{
                                            "warning: check fails: " + home_note,
                                            "warning: check passes: first note\\r\\nwarning: "
                                            "forged \\u{1b}[31m",
                                            "warning: check passes: " + home_note,
                                        }))
            << format;
        // A failure's section names its notes too; a passing check has no section.
        if (std::string_view(format) == "human") {
            EXPECT_NE(result.out.find("---- fails ----\nfailed at: "), std::string::npos);
            EXPECT_NE(result.out.find("\nnote: " + home_note + "\nmessage:\nit broke\n"),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.out.find("forged"), std::string::npos) << result.out;
        }
    }

    const RunOutput json = run_table(table, {"--threads=1", "--format", "json"});
    const std::vector<std::string> lines = lines_of(json.out);
    // Three checks and the line of totals.
    ASSERT_EQ(lines.size(), 4u) << json.out;
    const auto fails = parse_json_line(lines[0]);
    const auto passes = parse_json_line(lines[1]);
    const auto quiet = parse_json_line(lines[2]);
    // Checked before the results are dereferenced below.
    ASSERT_TRUE(fails && passes && quiet) << json.out;
    EXPECT_EQ(fails->at("outcome"), JsonValue("failed"));
    EXPECT_EQ(fails->at("message"), JsonValue("it broke"));
    EXPECT_EQ(fails->at("notes"), JsonValue(std::vector<std::string>{home_note}));
    EXPECT_EQ(passes->at("outcome"), JsonValue("passed"));
    // The JSON array gives back the note with its real line break and escape byte, in the order
    // recorded.
    EXPECT_EQ(passes->at("notes"), JsonValue(std::vector<std::string>{kForgingNote, home_note}));
    // A check without notes has no such key, not an empty array.
    EXPECT_FALSE(quiet->contains("notes")) << lines[2];
}

// Where a long run is named: a line of the human report, a comment of the TAP report, and not
// in the JSON report, whose readers parse every line (the runner then tells standard error).
TEST(StillRunning, EachReportNamesItWhereItsReadersLookOrLeavesItToTheRunner) {
    using namespace std::chrono_literals;
    std::ostringstream human_out;
    EXPECT_TRUE(make_human_reporter(human_out)->check_still_running("slow_check", 15s));
    EXPECT_EQ(human_out.str(), "still running: slow_check (15 s)\n");

    std::ostringstream tap_out;
    EXPECT_TRUE(make_tap_reporter(tap_out)->check_still_running("slow#check", 35s));
    EXPECT_EQ(tap_out.str(), "# still running: slow\\#check (35 s)\n");

    std::ostringstream json_out;
    EXPECT_FALSE(make_json_reporter(json_out)->check_still_running("slow_check", 5s));
    EXPECT_EQ(json_out.str(), "");

    // A group shows it when any of its reports does.
    std::ostringstream grouped_json;
    std::ostringstream grouped_tap;
    std::vector<std::unique_ptr<Reporter>> both;
    both.push_back(make_json_reporter(grouped_json));
    both.push_back(make_tap_reporter(grouped_tap));
    EXPECT_TRUE(make_reporter_group(std::move(both))->check_still_running("slow_check", 5s));
    EXPECT_EQ(grouped_json.str(), "");
    EXPECT_EQ(grouped_tap.str(), "# still running: slow_check (5 s)\n");
    std::vector<std::unique_ptr<Reporter>> json_only;
    json_only.push_back(make_json_reporter(grouped_json));
    EXPECT_FALSE(make_reporter_group(std::move(json_only))->check_still_running("slow_check", 5s));
}

TEST_F(ReportTest, UnwritableReportFailsTheRun) {
    const std::vector<CheckEntry> table = {make_entry("a_check", check_wrapper<passes>),
                                           make_entry("b_check", check_wrapper<passes>)};
    struct Case {
        std::vector<std::string> words;
        std::size_t room;
    };
    // The room puts the first refused byte at different points: at the very start, further into
    // the human report, 10 bytes into the first JSON line, or 3 bytes into a list or the help
    // text. With --list, for example, only "a_c" gets through. Both checks pass, so the failure
    // code can come only from the report.
    const std::vector<Case> cases = {
        {{"--threads=1"}, 0},   {{"--threads=1"}, 60},
        {{"--threads=1"}, 100}, {{"--threads=1", "--format=json"}, 10},
        {{"--list"}, 3},        {{"--list", "--format=json"}, 3},
        {{"--help"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back() + " " + std::to_string(c.room));
        FullBuffer buffer(c.room);
        std::ostream out(&buffer);
        std::ostringstream err;
        EXPECT_EQ(run(table, c.words, out, err), kExitFailure);
        // An exact match, so the error is told once, however many writes were refused.
        EXPECT_EQ(err.str(), "checks: error: the report could not be written to standard output\n");
    }

    // Room enough: the same runs succeed.
    FullBuffer roomy(10000);
    std::ostream out(&roomy);
    std::ostringstream err;
    EXPECT_EQ(run(table, std::vector<std::string>{"--threads=1"}, out, err), kExitSuccess);
    // 27 is the length of the expected line with its line end. The last line is what proves that
    // the report was written to its end.
    EXPECT_EQ(roomy.taken.substr(roomy.taken.size() - 27), "checks: 2 passed, 0 failed\n");
}

}  // namespace reports
}  // namespace intake::runner::testing
