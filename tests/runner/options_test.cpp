// The command line and INTAKE_THREADS: what is accepted, what is rejected and how.

#include "runner/options.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/text/debug_quote.hpp"
#include "base/this_process/environment.hpp"
#include "runner/host.hpp"
#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace {

// Atomic because checks may run on several threads at once and add to it together.
std::atomic<int> g_runs{0};

void counted() {
    ++g_runs;
}

// Built on the first call and kept until the process ends, so the reference stays valid. With two
// entries, a full run leaves g_runs at 2, and a rejected one leaves it at 0.
const std::vector<CheckEntry>& counted_table() {
    static const std::vector<CheckEntry> table = {
        make_entry("first", check_wrapper<counted>),
        make_entry("second", check_wrapper<counted>),
    };
    return table;
}

// Tests that need the variable set put a second ScopedVariable on top of this one; when that goes
// out of scope, the variable is absent again.
class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { g_runs = 0; }
    // The variable as the user's shell may have it must not leak into these cases.
    ScopedVariable no_variable_{kThreadsVariable, std::nullopt};
};

// Leading zeros are allowed and the digits stay decimal, so "007" is 7. 4294967295 is the largest
// value 32 unsigned bits can hold.
TEST(ThreadCount, AcceptsPositiveWholeNumbers) {
    EXPECT_EQ(parse_thread_count("1"), 1u);
    EXPECT_EQ(parse_thread_count("16"), 16u);
    EXPECT_EQ(parse_thread_count("007"), 7u);
    EXPECT_EQ(parse_thread_count("4294967295"), 4294967295u);
}

// Signs, spaces and trailing characters are refused, not skipped. 4294967296 is one past the limit
// and would wrap to 0 in 32 bits, and the longest number does not fit 64 bits either, so overflow
// has to be detected while reading.
TEST(ThreadCount, RejectsEverythingElse) {
    for (const char* bad : {"0", "00", "-1", "+3", "abc", "3x", "x3", "", " 3", "3 ", "1.5", "0x10",
                            "4294967296", "99999999999999999999999"}) {
        EXPECT_EQ(parse_thread_count(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(ThreadCount, OptionWinsOverVariableWhichWinsOverHardware) {
    RunnerOptions with_option;
    with_option.threads = 3;
    EXPECT_EQ(resolve_thread_count(with_option, "5").value(), 3u);
    // A bad variable does not matter once the option is given.
    EXPECT_EQ(resolve_thread_count(with_option, "abc").value(), 3u);

    const RunnerOptions without_option;
    EXPECT_EQ(resolve_thread_count(without_option, "5").value(), 5u);
    // The CPUs this process may run on, which a container or taskset may make fewer than the
    // machine's.
    EXPECT_EQ(resolve_thread_count(without_option, std::nullopt).value(), available_parallelism());
}

TEST(ParseOptions, ReadsEveryOptionInBothSpellings) {
    const std::vector<std::string> words = {
        "alpha",     "--exact", "--skip", "beta",          "--skip=gamma", "--format=json",
        "--threads", "4",       "--list", "--show-output", "--",           "--help",
        "-x"};
    const auto parsed = parse_options(words);
    // Stops here on a failed parse, because the lines below read the value.
    ASSERT_TRUE(parsed) << parsed.error().debug();
    const RunnerOptions& options = parsed.value();
    // The words after "--" are kept as filters in their order, while "--" itself is dropped.
    EXPECT_EQ(options.filters, (std::vector<std::string>{"alpha", "--help", "-x"}));
    EXPECT_EQ(options.skips, (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_TRUE(options.exact);
    EXPECT_TRUE(options.list);
    EXPECT_TRUE(options.show_output);
    // "--help" came after "--", so it counts as a filter and must not switch the help on.
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.format, ReportFormat::Json);
    EXPECT_EQ(options.threads, 4u);

    // Each option takes the spelling it did not have above: --threads now uses "=", and --format
    // takes the next word.
    const std::vector<std::string> more = {"--threads=2", "--format", "human"};
    const auto second = parse_options(more);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value().threads, 2u);
    EXPECT_EQ(second.value().format, ReportFormat::Human);
}

TEST_F(OptionsTest, BadThreadsOptionIsRejectedNamingValueAndOption) {
    struct Case {
        std::vector<std::string> words;
        std::string value_shown;
    };
    // The word after --threads is taken as its value even when it starts with a dash, as "-1"
    // does. "--threads=" does have a value, the empty one, so it is a bad count and not a missing
    // value.
    const std::vector<Case> cases = {
        {{"--threads", "0"}, "\"0\""},
        {{"--threads", "-1"}, "\"-1\""},
        {{"--threads=abc"}, "\"abc\""},
        {{"--threads", "3x"}, "\"3x\""},
        {{"--threads="}, "\"\""},
        {{"--threads", "99999999999999999999"}, "\"99999999999999999999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const RunOutput result = run_table(counted_table(), c.words);
        EXPECT_EQ(result.code, kExitFailure);
        EXPECT_EQ(result.out, "");
        // at(0) throws when nothing was written to the error output, so that case fails the test
        // instead of reading past the end.
        const std::string first_line = lines_of(result.err).at(0);
        EXPECT_NE(first_line.find(c.value_shown), std::string::npos) << first_line;
        EXPECT_NE(first_line.find("--threads"), std::string::npos) << first_line;
    }
    // The counter is not reset between cases, so this one look after the loop covers them all.
    EXPECT_EQ(g_runs, 0);
}

TEST_F(OptionsTest, BadThreadsVariableIsRejectedNamingValueAndVariable) {
    for (const char* bad : {"0", "-1", "abc", "3x", "", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        // Lives for one pass of the loop, so each value is gone before the next is set.
        ScopedVariable variable(kThreadsVariable, bad);
        // The C runtime of Windows holds no empty values: setting one removes the variable.
        if (*bad == '\0' && std::getenv(kThreadsVariable) == nullptr)
            continue;
        const RunOutput result = run_table(counted_table(), {});
        EXPECT_EQ(result.code, kExitFailure);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("checks: error: invalid thread count ")) << result.err;
        // The quotes belong to the search. Without them the empty value would be found in whatever
        // text there is.
        EXPECT_NE(result.err.find('"' + std::string(bad) + '"'), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(kThreadsVariable), std::string::npos) << result.err;
    }
    EXPECT_EQ(g_runs, 0);
}

TEST_F(OptionsTest, AnUnreadableThreadsVariableIsShownEscapedAndCut) {
    struct Case {
        std::string value;
        std::string shown;
    };
    // Windows keeps the environment as UTF-16, where the stray byte becomes U+FFFD on the way in.
    const bool utf16_environment = this_process::executable_suffix() == ".exe";
    // The byte 0xFF cannot occur in UTF-8 and is shown as an escape, and the line break is escaped
    // so the error stays on one line. The 10000 sevens are all digits but far too large; only the
    // first kShownValueBytes are shown, followed by the full length.
    const std::vector<Case> cases = {
        {"4\xff", utf16_environment ? "\"4\xEF\xBF\xBD\"" : "\"4\\xFF\""},
        {"4\n2", "\"4\\n2\""},
        {std::string(10000, '7'),
         "\"" + std::string(intake::text::kShownValueBytes, '7') + "\"... (10000 bytes)"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable(kThreadsVariable, c.value);
        const RunOutput result = run_table(counted_table(), {});
        EXPECT_EQ(result.code, kExitFailure);
        // Comparing the whole text also pins that an error about the variable carries no "(try
        // --help)", unlike errors about the command line.
        EXPECT_EQ(result.err, "checks: error: invalid thread count " + c.shown +
                                  " from environment variable INTAKE_THREADS: expected a whole "
                                  "number from 1 to 4294967295\n");
    }
    EXPECT_EQ(g_runs, 0);
}

TEST_F(OptionsTest, ThreadsOptionOverridesBadVariable) {
    ScopedVariable variable(kThreadsVariable, "abc");
    const RunOutput result = run_table(counted_table(), {"--threads", "1"});
    EXPECT_EQ(result.code, kExitSuccess) << result.err;
    // The bad variable is passed over silently: not even a warning appears.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(g_runs, 2);
}

TEST_F(OptionsTest, StartLineShowsTheThreadLimitFromEachSource) {
    {
        ScopedVariable variable(kThreadsVariable, "3");
        EXPECT_EQ(lines_of(run_table(counted_table(), {}).out).at(0),
                  "running 2 checks, at most 3 at a time (0 filtered out)");
        EXPECT_EQ(lines_of(run_table(counted_table(), {"--threads=1"}).out).at(0),
                  "running 2 checks, at most 1 at a time (0 filtered out)");
    }
    const unsigned hardware = available_parallelism();
    EXPECT_EQ(
        lines_of(run_table(counted_table(), {}).out).at(0),
        "running 2 checks, at most " + std::to_string(hardware) + " at a time (0 filtered out)");
}

TEST_F(OptionsTest, RejectedCommandLineGivesOneErrorLineAndNoUsage) {
    const std::string kBadRounds = "invalid round count ";
    const std::string kBadRoundsEnd = " for --repeat: expected a whole number from 1 to 1000000";
    const std::string long_option = "--" + std::string(5000, 'x');
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"stdin", "-x"}, "unknown option \"-x\""},
        {{"-"}, "unknown option \"-\""},
        {{"--exact=yes"}, "option --exact takes no value"},
        {{"--skip"}, "option --skip needs a value"},
        {{"--threads"}, "option --threads needs a value"},
        {{"--format"}, "option --format needs a value: human, json or tap"},
        {{"--format=xml"},
         "unknown report format \"xml\" for --format: expected human, json or tap"},
        {{"--ignored"}, "unknown option \"--ignored\""},
        {{"--timeout"}, "option --timeout needs a value"},
        {{"--timeout", "-1"},
         "--timeout must be a whole number of seconds from 0 (no limit) to 86400, not \"-1\""},
        {{"--timeout=86401"},
         "--timeout must be a whole number of seconds from 0 (no limit) to 86400, not "
         "\"86401\""},
        {{"--repeat"}, "option --repeat needs a value"},
        {{"--repeat", "0"}, kBadRounds + "\"0\"" + kBadRoundsEnd},
        {{"--repeat=-3"}, kBadRounds + "\"-3\"" + kBadRoundsEnd},
        {{"--repeat", "ten"}, kBadRounds + "\"ten\"" + kBadRoundsEnd},
        {{"--repeat", "2.5"}, kBadRounds + "\"2.5\"" + kBadRoundsEnd},
        {{"--repeat", "1000001"}, kBadRounds + "\"1000001\"" + kBadRoundsEnd},
        {{"--repeat=18446744073709551617"},
         kBadRounds + "\"18446744073709551617\"" + kBadRoundsEnd},
        {{"--until-fail=yes"}, "option --until-fail takes no value"},
        // Shown escaped, so the line stays one line whatever the bytes.
        {{"--frob\nnext line\x1b[2J"}, "unknown option \"--frob\\nnext line\\u{1b}[2J\""},
        {{long_option},
         "unknown option \"" + long_option.substr(0, intake::text::kShownValueBytes) +
             "\"... (5002 bytes)"},
        {{"stdin", "\xff\xfe"}, "the filter \"\\xFF\\xFE\" is not valid UTF-8"},
        {{"--", "caf\xc3"}, "the filter \"caf\\xC3\" is not valid UTF-8"},
        {{"--skip", "\xc0\xaf"}, "the --skip filter \"\\xC0\\xAF\" is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back().substr(0, 20));
        const RunOutput result = run_table(counted_table(), c.words);
        EXPECT_EQ(result.code, kExitFailure);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "checks: error: " + c.error + " (try --help)\n");
    }
    EXPECT_EQ(g_runs, 0);
}

// A slip of the keyboard is answered with the option meant; a word far from every option is
// not given a guess.
TEST_F(OptionsTest, AnUnknownOptionCloseToAKnownOneNamesIt) {
    const struct {
        const char* word;
        const char* nearest;
    } cases[] = {
        {"--formt", "--format"},
        {"--fromat", "--format"},
        {"-format", "--format"},
        {"--formats", "--format"},
        {"--treads", "--threads"},
        {"--lst", "--list"},
        {"--timout=5", "--timeout"},
        {"--Exact", "--exact"},
        {"--no-check", "--no-checks"},
        {"--frob", ""},
        {"-x", ""},
        {"-", ""},
        {"--", ""},
        {"--verbose", ""},
        {"--json", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearest_option(c.word), c.nearest) << c.word;

    const RunOutput result = run_table(counted_table(), {"--formt", "json"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "checks: error: unknown option \"--formt\" (did you mean --format? try --help)\n");
    EXPECT_EQ(g_runs, 0);
}

TEST(RunTimeout, TheOptionTakesWhatTheVariableTakesAndWins) {
    const struct {
        std::vector<std::string> words;
        std::optional<std::chrono::milliseconds> limit;
    } cases[] = {
        {{}, std::nullopt},
        {{"--timeout", "0"}, std::chrono::milliseconds(0)},
        {{"--timeout=1"}, std::chrono::seconds(1)},
        {{"--timeout", "86400"}, std::chrono::seconds(86400)},
        {{"--timeout", "5", "--timeout", "7"}, std::chrono::seconds(7)},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_options(c.words);
        ASSERT_TRUE(parsed) << parsed.error().display();
        EXPECT_EQ(parsed.value().run_timeout, c.limit);
    }

    RunnerOptions with_option;
    with_option.run_timeout = std::chrono::seconds(3);
    for (const char* variable : {"9", "soon"}) {
        ScopedVariable set(kRunTimeoutVariable, variable);
        const auto settings = read_settings(with_option, false);
        ASSERT_TRUE(settings) << settings.error().display();
        EXPECT_EQ(settings.value().run_time_limit, std::chrono::seconds(3));
        EXPECT_EQ(settings.value().run_time_limit_source, TimeLimitSource::Option);
    }
    ScopedVariable set(kRunTimeoutVariable, "9");
    EXPECT_EQ(read_settings({}, false).value().run_time_limit_source, TimeLimitSource::Variable);
    ScopedVariable unset(kRunTimeoutVariable, std::nullopt);
    EXPECT_EQ(read_settings({}, false).value().run_time_limit_source, TimeLimitSource::Default);
}

TEST_F(OptionsTest, AVeryLongFilterThatIsTextIsAnOrdinaryFilter) {
    // Length alone is no reason to refuse a filter. This one matches neither name, and a run that
    // selects nothing still succeeds.
    const RunOutput none = run_table(counted_table(), {std::string(100000, 'f')});
    EXPECT_EQ(none.code, kExitSuccess) << none.err;
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(g_runs, 0);
    // A check needs to match only one of the filters: "sec" selects "second", while the other is
    // valid UTF-8 that matches nothing. The earlier run left g_runs at 0, so the 1 comes from this
    // run alone.
    const RunOutput some = run_table(counted_table(), {"--threads=1", "sec", "caf\xc3\xa9"});
    EXPECT_EQ(some.code, kExitSuccess) << some.err;
    EXPECT_EQ(g_runs, 1);
}

TEST_F(OptionsTest, HelpPrintsUsageToStandardOutputAndRunsNothing) {
    for (const char* word : {"--help", "-h"}) {
        // The filter in front does not matter: help is still printed and neither check runs.
        const RunOutput result = run_table(counted_table(), {"stdin", word});
        EXPECT_EQ(result.code, kExitSuccess);
        EXPECT_EQ(result.out, usage_text());
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(g_runs, 0);
    // The comparison above would also hold for an empty usage text, so this looks for real
    // content.
    EXPECT_NE(usage_text().find("--threads N"), std::string::npos);
}

TEST_F(OptionsTest, DoubleDashMakesOptionLikeWordsFilters) {
    static const std::vector<CheckEntry> table = {
        make_entry("plain", check_wrapper<counted>),
        make_entry("with--list-inside", check_wrapper<counted>),
    };
    // After "--" the word is a plain substring filter, found in "with--list-inside" but not in
    // "plain". That leaves one check to run, and the human report shows it ran and was not just
    // listed.
    const RunOutput result = run_table(table, {"--threads=1", "--", "--list"});
    EXPECT_EQ(result.code, kExitSuccess);
    EXPECT_EQ(g_runs, 1);
    EXPECT_NE(result.out.find("check with--list-inside ... ok"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace intake::runner::testing
