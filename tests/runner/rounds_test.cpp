// --repeat and --until-fail over tables of fake checks: each check is reported once with its
// rounds' counts and its first failure, one round is the plain run byte for byte, --keep-homes
// holds only until a check's first failure, and an interrupt ends the rounds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "base/interrupt/interrupt.hpp"
#include "base/this_process/lifetime.hpp"
#include "runner/report.hpp"
#include "runner/runner.hpp"
#include "runner/settings.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace rounds {

// Checks run on threads of their own; a flaky check never runs twice at once (rounds follow
// one another), so what it records needs no more than the lock.
std::mutex g_mutex;
std::set<int> g_fail_on;         // the calls of flaky() that fail
std::vector<bool> g_keep_homes;  // what each call of flaky() was told of --keep-homes
std::atomic<int> g_flaky_calls = 0;
std::atomic<int> g_interrupting_calls = 0;
int g_interrupt_on = 0;

void steady() {}

void flaky() {
    const int call = ++g_flaky_calls;
    check_output() << "call " << call << '\n';
    std::lock_guard lock(g_mutex);
    g_keep_homes.push_back(current_settings().keep_failed_homes);
    if (g_fail_on.contains(call))
        fail("lost on call " + std::to_string(call));
}

void interrupts() {
    if (++g_interrupting_calls == g_interrupt_on)
        current_settings().process->interrupts().request("SIGINT");
}

class RoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fail_on.clear();
        g_keep_homes.clear();
        g_flaky_calls = 0;
        g_interrupting_calls = 0;
        g_interrupt_on = 0;
    }
    ScopedVariable no_threads_variable_{kThreadsVariable, std::nullopt};
    ScopedVariable no_color_{"NO_COLOR", "1"};
};

std::vector<CheckEntry> flaky_and_steady() {
    return {make_entry("a_flaky", check_wrapper<flaky>),
            make_entry("b_steady", check_wrapper<steady>)};
}

TEST_F(RoundsTest, TheHumanReportFoldsEachChecksRoundsAndShowsTheFirstFailureWhole) {
    g_fail_on = {2, 4};
    const RunOutput result = run_table(flaky_and_steady(), {"--repeat", "5", "--threads", "1"});
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(g_flaky_calls, 5);
    std::vector<std::string> lines = lines_of(without_times(result.out));
    // Where the check failed is this file's business.
    ASSERT_GT(lines.size(), 11u) << result.out;
    EXPECT_TRUE(lines[11].starts_with("failed at: ")) << lines[11];
    lines[11] = "failed at: (the fail() in flaky)";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "running 2 checks, at most 1 at a time (0 filtered out)",
                         "repeating: 5 rounds",
                         "round 2 of 5: FAILED a_flaky",
                         "round 4 of 5: FAILED a_flaky",
                         "check a_flaky ... FAILED (failed 2 of 5 rounds, first in round 2)",
                         "check b_steady ... ok (5 rounds)",
                         "",
                         "failures:",
                         "",
                         "---- a_flaky ----",
                         "rounds: 2 of 5 failed, the first in round 2 shown here",
                         "failed at: (the fail() in flaky)",
                         "output:",
                         "call 2",
                         "message:",
                         "lost on call 2",
                         "",
                         "failed checks:",
                         "    a_flaky",
                         "",
                         "rounds: 5 run, 2 failed",
                         "checks: 1 passed, 1 failed",
                     }))
        << result.out;
}

// The report with every measured time, in any format's form (TAP's "time: 0.001" and "in
// 0.001s" too), made the same.
std::string any_time(const std::string& report) {
    static const std::regex seconds(R"([0-9]+\.[0-9]{3})");
    return std::regex_replace(report, seconds, "S.SSS");
}

TEST_F(RoundsTest, OneRoundIsThePlainRunByteForByteInEveryFormat) {
    for (const char* format : {"human", "json", "tap"}) {
        SetUp();
        g_fail_on = {1};
        // One thread: the progress lines come in the order the checks end.
        const RunOutput plain =
            run_table(flaky_and_steady(), {"--format", format, "--threads", "1"});
        for (const std::vector<std::string>& once :
             {std::vector<std::string>{"--repeat", "1"},
              std::vector<std::string>{"--repeat=1", "--until-fail"}}) {
            SetUp();
            g_fail_on = {1};
            std::vector<std::string> args = once;
            args.insert(args.end(), {"--format", format, "--threads", "1"});
            const RunOutput repeated = run_table(flaky_and_steady(), args);
            EXPECT_EQ(repeated.code, plain.code) << format;
            EXPECT_EQ(any_time(repeated.out), any_time(plain.out)) << format;
        }
    }
}

TEST_F(RoundsTest, KeepHomesHoldsForACheckOnlyUntilItsFirstFailure) {
    g_fail_on = {2, 4};
    run_table(flaky_and_steady(), {"--repeat", "5", "--keep-homes"});
    EXPECT_EQ(g_keep_homes, (std::vector<bool>{true, true, false, false, false}));

    SetUp();
    g_fail_on = {2};
    run_table(flaky_and_steady(), {"--repeat", "3"});
    EXPECT_EQ(g_keep_homes, (std::vector<bool>{false, false, false}));
}

std::vector<CheckEntry> interrupted_table() {
    return {make_entry("a_first", check_wrapper<steady>),
            make_entry("b_interrupts", check_wrapper<interrupts>),
            make_entry("c_third", check_wrapper<steady>)};
}

TEST_F(RoundsTest, AnInterruptEndsTheRoundsAndTheReportsTellTheRoundsThatRan) {
    g_interrupt_on = 3;
    const RunOutput human = run_table(interrupted_table(), {"--repeat", "10", "--threads", "1"});
    EXPECT_EQ(human.code, kExitFailure);
    EXPECT_EQ(g_interrupting_calls, 3);
    EXPECT_EQ(lines_of(without_times(human.out)),
              (std::vector<std::string>{
                  "running 3 checks, at most 1 at a time (0 filtered out)",
                  "repeating: 10 rounds",
                  "check a_first ... ok (3 rounds)",
                  "check b_interrupts ... ok (3 rounds)",
                  "check c_third ... ok (2 rounds)",
                  "",
                  "the run was interrupted by SIGINT in round 3; checks not run in it:",
                  "    c_third",
                  "",
                  "rounds: 3 run, 0 failed",
                  "checks: 3 passed, 0 failed",
              }))
        << human.out;

    SetUp();
    g_interrupt_on = 1;
    const RunOutput json =
        run_table(interrupted_table(), {"--repeat", "10", "--threads", "1", "--format", "json"});
    EXPECT_EQ(json.code, kExitFailure);
    EXPECT_EQ(lines_of(without_times(json.out)),
              (std::vector<std::string>{
                  R"({"name":"a_first","outcome":"passed","rounds":1,"failed_rounds":0})",
                  R"({"name":"b_interrupts","outcome":"passed","rounds":1,"failed_rounds":0})",
                  R"({"name":"c_third","outcome":"not_run","rounds":0,"failed_rounds":0})",
                  R"({"passed":2,"failed":0,"rounds":1,"failed_rounds":0,"not_run":1,)"
                  R"("interrupted":"SIGINT"})",
              }))
        << json.out;
}

TEST_F(RoundsTest, UntilFailOverASelectionOfNoCheckEnds) {
    // Shared with the thread, which a hang would leave running past the test.
    auto ended = std::make_shared<std::promise<RunOutput>>();
    std::future<RunOutput> result = ended->get_future();
    std::thread([ended] {
        ended->set_value(run_table(flaky_and_steady(), {"no_such_check", "--until-fail"}));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the rounds of no check never end";
    const RunOutput output = result.get();
    EXPECT_EQ(output.code, kExitSuccess);
    EXPECT_TRUE(output.out.ends_with("rounds: 1 run, 0 failed\nchecks: 0 passed, 0 failed\n"))
        << output.out;
}

// A long hunt shows that it goes on without a line per round: the rounds that pass get a line
// after 5 s, 15 s, 35 s, ... of the run, and a late one (a suspended machine) gives one line.
TEST(RoundsProgress, PassingRoundsGetALineAtDoublingGapsAndFailedOnesEach) {
    using namespace std::chrono_literals;
    std::ostringstream out;
    const std::unique_ptr<Reporter> human = make_human_reporter(out);
    const RoundPlan plan{.most = 0, .until_fail = true};
    human->run_started({.to_run = 1, .threads = 1, .tool = {}, .rounds = plan});
    const std::string_view failing[] = {"a_flaky"};
    struct Round {
        std::uint64_t number;
        std::chrono::nanoseconds elapsed;
        bool failed;
    };
    std::uint64_t failed_rounds = 0;
    for (const Round& round :
         {Round{1, 1s, false}, Round{2, 4900ms, false}, Round{3, 5s, false}, Round{4, 6s, false},
          Round{5, 14s, true}, Round{6, 15s, false}, Round{7, 16s, false}, Round{8, 200s, false},
          Round{9, 201s, false}}) {
        failed_rounds += round.failed ? 1 : 0;
        human->round_ended({.round = round.number,
                            .plan = plan,
                            .failed = round.failed ? std::span<const std::string_view>(failing)
                                                   : std::span<const std::string_view>(),
                            .failed_rounds = failed_rounds,
                            .elapsed = round.elapsed});
    }
    EXPECT_EQ(lines_of(out.str()), (std::vector<std::string>{
                                       "running 1 check, at most 1 at a time (0 filtered out)",
                                       "repeating: until a round fails (an interrupt stops it)",
                                       "rounds: 3 run, 0 failed so far (5 s)",
                                       "round 5: FAILED a_flaky",
                                       "rounds: 6 run, 1 failed so far (15 s)",
                                       "rounds: 8 run, 1 failed so far (200 s)",
                                   }))
        << out.str();
}

}  // namespace rounds
}  // namespace intake::runner::testing
