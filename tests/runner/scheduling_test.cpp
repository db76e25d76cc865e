// Threads: one per check, named after it, at most N at a time, in table order; each check's
// output kept apart from the others'.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "runner/host.hpp"
#include "runner/runner.hpp"
#include "tests/runner/support.hpp"
#include "tests/runner/thread_name.hpp"

namespace intake::runner::testing {
namespace scheduling {

using namespace std::chrono_literals;

// State shared by the checks of one test, reset by the fixture.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<int> g_started;  // check numbers in start order
std::vector<std::thread::id> g_thread_ids;
int g_active = 0;
int g_most_active = 0;
std::vector<std::string> g_names;

// How long check I waits for check I+1 to start, then for check I+2. With a limit of 1 neither
// may start, so the waits are short; with a limit of 2 check I+1 must start (reaching the
// limit) and I+2 must not.
std::chrono::milliseconds g_wait_for_next{0};
std::chrono::milliseconds g_wait_for_one_after{0};

constexpr int kCount = 6;

// Check number I of a table of kCount: notes its start and how many run alongside it.
template <int I>
void overlapping() {
    std::unique_lock lock(g_mutex);
    g_started.push_back(I);
    g_thread_ids.push_back(std::this_thread::get_id());
    g_most_active = std::max(g_most_active, ++g_active);
    g_changed.notify_all();
    auto started = [](int n) {
        return n >= kCount || std::find(g_started.begin(), g_started.end(), n) != g_started.end();
    };
    g_changed.wait_for(lock, g_wait_for_next, [&] { return started(I + 1); });
    g_changed.wait_for(lock, g_wait_for_one_after, [&] { return started(I + 2); });
    --g_active;
}

void records_thread_name() {
    auto name = current_thread_name();
    std::lock_guard lock(g_mutex);
    g_names.push_back(name ? name.value() : "error: " + name.error().debug());
}

template <int... Is>
std::vector<CheckEntry> numbered_table(std::integer_sequence<int, Is...>) {
    static const char* const names[] = {"check_0", "check_1", "check_2",
                                        "check_3", "check_4", "check_5"};
    return {make_entry(names[Is], check_wrapper<overlapping<Is>>)...};
}

std::vector<CheckEntry> numbered_table() {
    return numbered_table(std::make_integer_sequence<int, kCount>{});
}

class SchedulingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_started.clear();
        g_thread_ids.clear();
        g_names.clear();
        g_active = 0;
        g_most_active = 0;
        expect_one_at_a_time();
    }
    static void expect_one_at_a_time() {
        g_wait_for_next = 10ms;
        g_wait_for_one_after = 0ms;
    }
    static void expect_two_at_a_time() {
        g_wait_for_next = 2s;
        g_wait_for_one_after = 30ms;
    }
    ScopedVariable no_variable_{kThreadsVariable, std::nullopt};
};

TEST_F(SchedulingTest, OneThreadRunsChecksOneAfterAnotherInTableOrder) {
    const RunOutput result = run_table(numbered_table(), {"--threads", "1"});
    EXPECT_EQ(result.code, kExitSuccess) << result.out;
    EXPECT_EQ(g_started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g_most_active, 1);
    const auto lines = lines_of(result.out);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(lines.at(1 + i), "check check_" + std::to_string(i) + " ... ok");
    }
}

TEST_F(SchedulingTest, TheVariableLimitsThreadsLikeTheOption) {
    ScopedVariable variable(kThreadsVariable, "1");
    EXPECT_EQ(run_table(numbered_table(), {}).code, kExitSuccess);
    EXPECT_EQ(g_started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g_most_active, 1);
}

TEST_F(SchedulingTest, TwoThreadsRunTwoChecksAtATimeStartedInTableOrder) {
    expect_two_at_a_time();
    const RunOutput result = run_table(numbered_table(), {"--threads=2"});
    EXPECT_EQ(result.code, kExitSuccess) << result.out;
    EXPECT_EQ(g_most_active, 2);
    // Threads start in table order, but the first two race to note it. Later ones cannot:
    // check I ends only after I+1 has noted its start, and only then may I+2 start.
    ASSERT_EQ(g_started.size(), 6u);
    std::sort(g_started.begin(), g_started.begin() + 2);
    EXPECT_EQ(g_started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(SchedulingTest, ChecksRunOffTheCallingThreadAndSideBySide) {
    expect_two_at_a_time();
    EXPECT_EQ(run_table(numbered_table(), {"--threads=2"}).code, kExitSuccess);
    ASSERT_EQ(g_thread_ids.size(), 6u);
    EXPECT_EQ(std::count(g_thread_ids.begin(), g_thread_ids.end(), std::this_thread::get_id()), 0);
    // Checks 0 and 1 ran at the same time, so on different threads.
    EXPECT_NE(g_thread_ids[0], g_thread_ids[1]);
}

TEST_F(SchedulingTest, ThreadIsNamedAfterItsCheck) {
    const std::vector<CheckEntry> table = {
        make_entry("short_name", check_wrapper<records_thread_name>),
        make_entry("a_check_name_longer_than_the_limit", check_wrapper<records_thread_name>),
    };
    EXPECT_EQ(run_table(table, {"--threads=1"}).code, kExitSuccess);
    const std::size_t limit = thread_name_limit();
    EXPECT_EQ(g_names, (std::vector<std::string>{
                           "short_name",
                           std::string("a_check_name_longer_than_the_limit").substr(0, limit)}));
}

TEST(ThreadName, LongNamesAreCutAtACharacterBoundary) {
    const std::size_t limit = thread_name_limit();
    // Two-byte characters straddling the limit.
    std::string name;
    while (name.size() < limit + 4)
        name += "\xC3\xA9";
    std::string cut_expected = name.substr(0, limit - limit % 2);
    Result<std::string> read(Error::from_kind(ErrorKind::Other));
    std::thread([&] {
        if (auto set = set_current_thread_name(name); !set) {
            read = set.error();
            return;
        }
        read = current_thread_name();
    }).join();
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read.value(), cut_expected);
}

TEST(ThreadName, TheCutStopsAtANulAndNeverSplitsACharacter) {
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::size_t limit;
        std::string kept;
    } cases[] = {
        {"short", 15, "short"},
        {"exactly_fifteen", 15, "exactly_fifteen"},
        {"sixteen_bytes_xx", 15, "sixteen_bytes_x"},
        {"before\0after"s, 15, "before"},
        {"ab\xE2\x82\xAC", 4, "ab"},              // a three-byte euro sign does not fit
        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},  // it fits exactly
        {"\xF0\x9F\x98\x80", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_within_limit(c.name, c.limit), c.kept) << c.name << " to " << c.limit;
}

// Two checks writing alternately, each waiting for the other's line before its next.
std::atomic<int> g_turn{0};

template <int Me>
void writes_alternately() {
    for (int round = 0; round < 3; ++round) {
        std::unique_lock lock(g_mutex);
        g_changed.wait_for(lock, 2s, [&] { return g_turn % 2 == Me; });
        check_output() << "check " << Me << " line " << round << '\n';
        ++g_turn;
        g_changed.notify_all();
    }
    fail("done writing");
}

TEST_F(SchedulingTest, OutputIsCollectedPerCheck) {
    g_turn = 0;
    const std::vector<CheckEntry> table = {
        make_entry("writer_0", check_wrapper<writes_alternately<0>>),
        make_entry("writer_1", check_wrapper<writes_alternately<1>>),
    };
    const RunOutput json = run_table(table, {"--threads=2", "--format=json"});
    EXPECT_EQ(g_turn, 6);
    std::vector<std::string> outputs;
    for (const std::string& line : lines_of(json.out)) {
        const auto object = parse_json_line(line);
        ASSERT_TRUE(object) << line;
        if (object->contains("output")) {
            outputs.push_back(std::get<std::string>(object->at("name")) + ": " +
                              std::get<std::string>(object->at("output")));
        }
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{
                           "writer_0: check 0 line 0\ncheck 0 line 1\ncheck 0 line 2\n",
                           "writer_1: check 1 line 0\ncheck 1 line 1\ncheck 1 line 2\n"}));

    g_turn = 0;
    const RunOutput human = run_table(table, {"--threads=2"});
    EXPECT_NE(human.out.find("output:\n"
                             "check 0 line 0\ncheck 0 line 1\ncheck 0 line 2\nmessage:"),
              std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("output:\n"
                             "check 1 line 0\ncheck 1 line 1\ncheck 1 line 2\nmessage:"),
              std::string::npos)
        << human.out;
}

std::ostream* g_stream_inside = nullptr;
void records_output_stream() {
    g_stream_inside = &check_output();
}

TEST(CheckOutput, OutsideACheckIsStandardError) {
    EXPECT_EQ(&check_output(), &std::cerr);
    const std::vector<CheckEntry> table = {
        make_entry("inside", check_wrapper<records_output_stream>)};
    EXPECT_EQ(run_table(table, {"--threads=1"}).code, kExitSuccess);
    EXPECT_NE(g_stream_inside, nullptr);
    EXPECT_NE(g_stream_inside, &std::cerr);
    EXPECT_EQ(&check_output(), &std::cerr);
}

}  // namespace scheduling
}  // namespace intake::runner::testing
