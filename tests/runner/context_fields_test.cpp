// The context a check attaches reaches every report by its kind alone: a field the reports
// never heard of is shown as faithfully as the suite's own, in the order it explains the end.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/text/path_text.hpp"
#include "base/text/seconds_text.hpp"
#include "runner/check.hpp"
#include "runner/runner.hpp"
#include "tests/runner/support.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace intake::runner::testing {
namespace context_fields {

// Attaches its field while a failure leaves the check, as a home's destructor does.
struct AttachesOnTheWayOut {
    // Runs while end_check is leaving fails_with_a_widget, so this field joins the report after
    // the failure's own "cause".
    ~AttachesOnTheWayOut() {
        attach({.key = "left_over", .label = "left over", .value = "crumbs"});
    }
};

// A stream attached first still goes after the lines; the failure's own field goes after what
// the check attached before it fails and before what destructors add on the way out.
void fails_with_a_widget() {
    // It has to be a named local. A temporary would be destroyed at the end of this statement and
    // attach "left over" before the widget state.
    const AttachesOnTheWayOut on_the_way_out;
    attach({.key = "stdout", .value = "what it printed", .kind = FieldKind::Stdout});
    // The number travels with the field, but only the JSON expectation has it, as "widget_count":4
    // right after the state. The human, TAP and JUnit expectations go straight from the state to
    // the next entry.
    attach({.key = "widget_state",
            .label = "widget state",
            .value = "jammed",
            .numbers = {{"widget_count", 4}}});
    attach({.key = "stderr", .value = "what it complained", .kind = FieldKind::Stderr});
    attach({.key = "ignored", .value = ""});  // empty: left out
    // A note shows up twice in the human form: as a warning on err, and in the report at the place
    // where it was made, between the widget state and the cause.
    note("a remark");
    // No label is given here, so the human report prints the key itself, "cause: a gear". Where
    // there is a label, as with "left over", JSON and TAP still use the key, left_over.
    end_check(Ending::Spawn, "it jammed", {{.key = "cause", .value = "a gear"}});
}

const std::vector<CheckEntry> kTable = {make_entry("widget", check_wrapper<fails_with_a_widget>)};

class ContextFieldsTest : public test_support::ScratchDirTest {
  protected:
    // Held without a value for as long as the fixture lives, so a thread count from the
    // environment does not reach the runs below that give no --threads.
    ScopedVariable no_threads_{kThreadsVariable, std::nullopt};
};

TEST_F(ContextFieldsTest, AFieldNoReportKnowsIsShownInEveryFormInTheOrderItExplainsTheEnd) {
    const RunOutput human = run_table(kTable, {"--threads=1"});
    EXPECT_EQ(human.err, "warning: check widget: a remark\n");
    // Searched for apart from the rest because the place that follows "failed at: " is not spelt
    // out here.
    EXPECT_NE(human.out.find("---- widget ----\n"
                             "failed at: "),
              std::string::npos)
        << human.out;
    // One unbroken string, so it checks the order and also that nothing stands between the
    // entries. Separate searches would pass with the lines shuffled.
    EXPECT_NE(human.out.find("widget state: jammed\n"
                             "note: a remark\n"
                             "cause: a gear\n"
                             "left over: crumbs\n"
                             "message:\n"
                             "it jammed\n"
                             "stdout:\n"
                             "what it printed\n"
                             "stderr:\n"
                             "what it complained\n"),
              std::string::npos)
        << human.out;
    // The key doubles as the label of this field, so its absence shows that an empty value drops
    // the whole line and not just the text after the colon.
    EXPECT_EQ(human.out.find("ignored"), std::string::npos) << human.out;

    const RunOutput json = run_table(kTable, {"--threads=1", "--format=json"});
    // JSON gathers the notes in a list after the streams, unlike the human form, which keeps them
    // among the fields. The closing brace in the pattern makes notes the last key.
    EXPECT_NE(json.out.find(R"("widget_state":"jammed","widget_count":4,"cause":"a gear",)"
                            R"("left_over":"crumbs","stdout":"what it printed",)"
                            R"("stderr":"what it complained","notes":["a remark"]})"),
              std::string::npos)
        << json.out;

    const RunOutput tap = run_table(kTable, {"--threads=1", "--format=tap"});
    // TAP uses the keys and puts the notes last too, and the "..." line pins the end of the block.
    EXPECT_NE(tap.out.find("  widget_state: \"jammed\"\n"
                           "  cause: \"a gear\"\n"
                           "  left_over: \"crumbs\"\n"
                           "  stdout: \"what it printed\"\n"
                           "  stderr: \"what it complained\"\n"
                           "  notes:\n"
                           "    - \"a remark\"\n"
                           "  ...\n"),
              std::string::npos)
        << tap.out;

    // JUnit goes to a file, so it is read back only after run_table has returned.
    const std::filesystem::path file = scratch() / "report.xml";
    (void)run_table(kTable, {"--threads=1", "--junit", text::path_to_utf8(file)});
    const std::string xml = test_support::read_file_bytes(file);
    // The lines that explain the end close inside the error element, while the two streams get
    // elements of their own after it.
    EXPECT_NE(xml.find("widget state: jammed\nnote: a remark\ncause: a gear\n"
                       "left over: crumbs\n</error>\n"
                       "      <system-out>what it printed</system-out>\n"
                       "      <system-err>what it complained</system-err>\n"),
              std::string::npos)
        << xml;
}

void passes_with_fields() {
    // The flag is what lets this field into the report of a passing check. The two fields below
    // lack it and stand for what must be left out.
    attach({.key = "kept", .value = "for later", .whatever_the_verdict = true});
    attach({.key = "detail", .value = "only for a failure"});
    attach({.key = "stdout", .value = "chatter", .kind = FieldKind::Stdout});
}

TEST_F(ContextFieldsTest, APassingCheckReportsOnlyWhatIsMeantForEveryVerdict) {
    const std::vector<CheckEntry> table = {make_entry("calm", check_wrapper<passes_with_fields>)};
    // The whole output is compared, so an extra "detail" or "stdout" key would fail this. The
    // times differ from run to run and are taken out first.
    EXPECT_EQ(without_times(run_table(table, {"--format=json"}).out),
              "{\"name\":\"calm\",\"outcome\":\"passed\",\"kept\":\"for later\"}\n"
              "{\"passed\":1,\"failed\":0}\n");
    // --show-output shows all of a passing check that has a stream.
    const RunOutput shown = run_table(table, {"--threads=1", "--show-output"});
    EXPECT_NE(shown.out.find("---- calm ----\nkept: for later\ndetail: only for a failure\n"
                             "stdout:\nchatter\n"),
              std::string::npos)
        << shown.out;
    // A program's output goes to JUnit's place for it whatever the verdict.
    const std::filesystem::path file = scratch() / "report.xml";
    (void)run_table(table, {"--junit", text::path_to_utf8(file)});
    EXPECT_NE(test_support::read_file_bytes(file).find("<system-out>chatter</system-out>"),
              std::string::npos);
}

// Pins both forms: Three keeps three digits after the point, while Shortest drops trailing zeros
// and then the point itself, so 1500 ms is "1.500" in one and "1.5" in the other. Zeros inside the
// fraction stay, as in "1.005".
TEST(SecondsText, EveryReportAndMessageWritesSecondsTheSameWay) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    using text::Decimals;
    const struct {
        // Milliseconds convert to this without loss, so one field serves all the rows, and the
        // failure message can print the count as ns.
        nanoseconds time;
        Decimals decimals;
        std::string expected;
    } cases[] = {
        {milliseconds(12345), Decimals::Three, "12.345"},
        {milliseconds(1500), Decimals::Three, "1.500"},
        {milliseconds(0), Decimals::Three, "0.000"},
        {nanoseconds(999'999), Decimals::Three, "0.000"},  // below a millisecond: dropped
        {milliseconds(1500), Decimals::Shortest, "1.5"},
        {milliseconds(60000), Decimals::Shortest, "60"},
        {milliseconds(1005), Decimals::Shortest, "1.005"},
        {milliseconds(-1500), Decimals::Shortest, "-1.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::seconds_text(c.time, c.decimals), c.expected) << c.time.count() << " ns";
}

}  // namespace context_fields
}  // namespace intake::runner::testing
