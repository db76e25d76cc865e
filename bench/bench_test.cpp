// The benchmark measures what it says only if its inputs, its flooding tool and its floor are
// right; these tests check that, and time nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/text/lossy_utf8.hpp"
#include "bench/child.hpp"
#include "bench/inputs.hpp"
#include "bench/timing.hpp"
#include "checks/build_info.hpp"
#include "checks/tool_command.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "process/command.hpp"

namespace intake::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 1 << 20;

// Keeps a written block from being optimised away.
const char* volatile escaped = nullptr;

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(BenchInputs, AsciiTextIsPrintableAsciiInLines) {
    const std::string text = ascii_text(kSize, 7);
    ASSERT_EQ(text.size(), kSize);
    for (const char c : text)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << static_cast<int>(c);
    EXPECT_GT(count_of(text, "\n"), kSize / 200);
}

TEST(BenchInputs, MixedTextIsValidUtf8WithEveryLengthInTheStatedShares) {
    const std::string text = mixed_utf8_text(kSize, 7);
    ASSERT_EQ(text.size(), kSize);
    ASSERT_TRUE(text::is_valid_utf8(text));
    std::size_t by_length[5] = {};
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            ++by_length[1];
        else if (byte >= 0xF0)
            ++by_length[4];
        else if (byte >= 0xE0)
            ++by_length[3];
        else if (byte >= 0xC0)
            ++by_length[2];
    }
    const double characters =
        static_cast<double>(by_length[1] + by_length[2] + by_length[3] + by_length[4]);
    EXPECT_NEAR(static_cast<double>(by_length[1]) / characters, 0.60, 0.01);
    for (int length = 2; length <= 4; ++length)
        EXPECT_NEAR(static_cast<double>(by_length[length]) / characters, 0.133, 0.01) << length;
}

TEST(BenchInputs, IllFormedTextDecodesToOneReplacementPerInsertedSequence) {
    const IllFormedText text = text_with_ill_formed_bytes(kSize, 7);
    ASSERT_EQ(text.bytes.size(), kSize);
    EXPECT_NEAR(static_cast<double>(text.ill_formed), kSize / 1000.0, kSize / 10000.0);
    EXPECT_FALSE(text::is_valid_utf8(text.bytes));
    EXPECT_EQ(count_of(text::decode_lossy(text.bytes), "\xEF\xBF\xBD"), text.ill_formed);
}

TEST(BenchInputs, TheSameSeedGivesTheSameBytes) {
    EXPECT_EQ(mixed_utf8_text(4096, 3), mixed_utf8_text(4096, 3));
    EXPECT_NE(mixed_utf8_text(4096, 3), mixed_utf8_text(4096, 4));
}

TEST(BenchTiming, MedianOfOddAndEvenCounts) {
    EXPECT_EQ(median({}), 0);
    EXPECT_EQ(median({5, 1, 3}), 3);
    EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
}

struct FloodCase {
    const char* name;
    std::size_t out;
    std::size_t err;
    bool ill_formed;
};

void PrintTo(const FloodCase& c, std::ostream* out) {
    *out << c.name;
}

class BenchFlood : public testing::TestWithParam<FloodCase> {};

// Sizes that end inside a piece and streams of unequal length show a lost or extra piece.
TEST_P(BenchFlood, WritesExactlyTheAskedBytesToEachStream) {
    const FloodCase& c = GetParam();
    process::RunDescription flood{.program = INTAKE_TEST_FLOOD_PATH,
                                  .arguments = {std::to_string(c.out), std::to_string(c.err)},
                                  .output_limit = std::numeric_limits<std::size_t>::max()};
    if (c.ill_formed)
        flood.arguments.push_back("--ill-formed");
    this_process::ProcessLifetime process;
    const auto outcome = run_program(process, flood);
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_TRUE(outcome.value().status.success());
    EXPECT_EQ(outcome.value().stdout_bytes.size(), c.out);
    EXPECT_EQ(outcome.value().stderr_bytes.size(), c.err);
    for (const std::string* stream :
         {&outcome.value().stdout_bytes, &outcome.value().stderr_bytes}) {
        if (stream->size() < 4096)
            continue;
        EXPECT_EQ(text::is_valid_utf8(*stream), !c.ill_formed);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BenchFlood,
                         testing::Values(FloodCase{"stdout_only", (3u << 20) + 17, 0, false},
                                         FloodCase{"stderr_only", 0, (2u << 20) + 5, false},
                                         FloodCase{"both_unequal", (1u << 20) + 1, 5000, false},
                                         FloodCase{"ill_formed", 4u << 20, 4u << 20, true},
                                         FloodCase{"nothing", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BenchChild, ReportsExitCodeAndOutput) {
    const auto run = run_child(INTAKE_TEST_FLOOD_PATH, {"10", "0"});
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_TRUE(run.value().exited);
    EXPECT_EQ(run.value().code, 0);
    EXPECT_EQ(run.value().stdout_bytes.size(), 10u);

    const auto usage = run_child(INTAKE_TEST_FLOOD_PATH, {"not-a-number", "0"});
    ASSERT_TRUE(usage) << usage.error().debug();
    EXPECT_EQ(usage.value().code, 2);

    EXPECT_FALSE(run_child("/nonexistent/program", {}));
}

// A block larger than the peak so far must raise the peak to at least its size, whatever this
// process held before; a wrong unit would miss by a factor of 1024.
TEST(BenchPeak, RisesToWhatThisProcessTouches) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory counts in the resident set";
#endif
    const auto before = own_peak_rss_bytes();
    ASSERT_TRUE(before) << before.error().debug();
    const std::size_t touched = before.value() + (32u << 20);
    std::string block(touched, 'x');
    escaped = block.data();
    const auto after = own_peak_rss_bytes();
    ASSERT_TRUE(after) << after.error().debug();
    EXPECT_GE(after.value(), touched);
    EXPECT_LE(after.value(), before.value() + touched + (1u << 20));
}

TEST(BenchChild, RunTimedReportsTheStatusAndBothStreams) {
    const auto run = run_timed("/bin/sh", {"-c", "echo to-out; echo to-err >&2; exit 3"});
    ASSERT_TRUE(run) << run.error().debug();
    ASSERT_TRUE(WIFEXITED(run.value().wait_status));
    EXPECT_EQ(WEXITSTATUS(run.value().wait_status), 3);
    EXPECT_NE(run.value().output.find("to-out"), std::string::npos) << run.value().output;
    EXPECT_NE(run.value().output.find("to-err"), std::string::npos) << run.value().output;
    EXPECT_FALSE(run_timed("/nonexistent/program", {}));
}

// intake-bench-floor's statuses: a run judged wrong, and no cgroup can be made for a held run.
constexpr std::uint32_t kRunFailed = 1;
constexpr std::uint32_t kHeldUnavailable = 3;

// Runs intake-bench-floor with its homes made in a folder of the test's own.
class BenchFloor : public testing::Test {
  protected:
    ProgramRun run_floor(bool held, unsigned threads, const std::string& jex) const {
        process::RunDescription floor{.program = INTAKE_TEST_FLOOR_PATH,
                                      .environment = {{"TMPDIR", homes_.path().string()}}};
        if (held)
            floor.arguments.push_back("--held");
        floor.arguments.insert(floor.arguments.end(), {std::to_string(threads), jex, settings()});
        this_process::ProcessLifetime process;
        auto outcome = run_program(process, floor);
        // Thrown, so that GoogleTest reports it as this test's failure.
        if (!outcome)
            throw std::runtime_error("intake-bench-floor: " + outcome.error().debug());
        return std::move(outcome.value());
    }

    static std::string settings() { return checks::settings_text(checks::build_info::kToolPath); }

    // A shell script standing in for jex.
    std::string fake_tool(const std::string& name, const std::string& body) const {
        const fs::path path = tools_.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    bool homes_are_gone() const { return fs::is_empty(homes_.path()); }

    tempdir::TempDir homes_ = tempdir::TempDir::create().value();
    tempdir::TempDir tools_ = tempdir::TempDir::create().value();
};

bool held_runs_unavailable(const ProgramRun& outcome) {
    return outcome.status.code() == kHeldUnavailable;
}

// Answers as jex would only when it was given what the suite gives jex: the home laid out, HOME,
// USERPROFILE and QOR_HOME, the message file's text and the body on standard input.
constexpr const char* kLayoutCheckingTool = R"sh(
layout='{"ids":[],"last_used":""}'
[ -s "$HOME/.claude/settings.json" ] && [ "$(cat "$HOME/.claude/LIVE_AGENT_IDS.json")" = "$layout" ] &&
  [ "$QOR_HOME" = "$HOME/qor" ] && [ -d "$QOR_HOME" ] && [ "$USERPROFILE" = "$HOME" ] &&
  [ "$1 $2 $3" = "new-alarm test-id +1h" ] || { echo "wrong layout or arguments" >&2; exit 9; }
case "$4" in
  --message-file) [ "$5" = "$HOME/msg.txt" ] && [ "$(cat "$5")" = "reminder from file" ] &&
                  echo NEW-ALARM-SCHEDULED >&2 ;;
  --) [ "$5" = "C:/Program Files/Git/gsd-plan-phase 19" ] && echo NEW-ALARM-INVALID >&2; exit 1 ;;
  *) [ $# = 3 ] && [ "$(cat)" = "stdin reminder body" ] && echo NEW-ALARM-SCHEDULED >&2 ;;
esac
)sh";

// Each way the floor runs must pass with our jex and with a tool that checks what it is given,
// and leave no home behind.
TEST_F(BenchFloor, PassesWithToolsThatDoTheirPartAndRemovesEveryHome) {
    const std::string layout_checking = fake_tool("layout-checking", kLayoutCheckingTool);
    for (const bool held : {false, true}) {
        for (const unsigned threads : {1u, 3u}) {
            for (const std::string& jex : {std::string(INTAKE_TEST_JEX_PATH), layout_checking}) {
                const auto outcome = run_floor(held, threads, jex);
                if (held && held_runs_unavailable(outcome))
                    continue;
                EXPECT_TRUE(outcome.status.success())
                    << held << threads << jex << ": " << outcome.stderr_bytes;
                EXPECT_TRUE(homes_are_gone()) << held << threads << jex;
            }
        }
    }
}  // namespace

struct WrongTool {
    const char* name;
    const char* body;
    const char* named_in_the_failure;
};

void PrintTo(const WrongTool& tool, std::ostream* out) {
    *out << tool.name;
}

class BenchFloorAgainstWrongTools : public BenchFloor,
                                    public testing::WithParamInterface<WrongTool> {};

// A floor that did not judge its runs would time a tool that fails as fast as one that works.
TEST_P(BenchFloorAgainstWrongTools, FailsNamingTheRunAndRemovesEveryHome) {
    const WrongTool& wrong = GetParam();
    const std::string tool =
        std::string(wrong.body).empty() ? "/nonexistent/jex" : fake_tool(wrong.name, wrong.body);
    for (const bool held : {false, true}) {
        for (const unsigned threads : {1u, 3u}) {
            const auto outcome = run_floor(held, threads, tool);
            if (held && held_runs_unavailable(outcome))
                continue;
            EXPECT_EQ(outcome.status.code(), kRunFailed) << held << threads << outcome.stderr_bytes;
            EXPECT_NE(outcome.stderr_bytes.find(wrong.named_in_the_failure), std::string::npos)
                << held << threads << outcome.stderr_bytes;
            EXPECT_TRUE(homes_are_gone()) << held << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, BenchFloorAgainstWrongTools,
    testing::Values(WrongTool{"silent_success", "exit 0\n", "message_file_body_accepted"},
                    WrongTool{"accepts_everything", "echo NEW-ALARM-SCHEDULED >&2\n",
                              "positional_mangled_body_rejected"},
                    WrongTool{"rejects_everything", "echo NEW-ALARM-INVALID >&2; exit 1\n",
                              "stdin_body_accepted"},
                    WrongTool{"marker_on_stdout", "echo NEW-ALARM-SCHEDULED\n",
                              "message_file_body_accepted"},
                    WrongTool{"missing", "", "/nonexistent/jex"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the process is gone or dead and waiting to be reaped.
bool has_ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto state = line.rfind(')');
    return state != std::string::npos && line.substr(state + 2, 1) == "Z";
}

// What a tool leaves running dies with its run's cgroup. Run directly, not through
// process::run(), whose own hold on the floor would kill it too.
TEST_F(BenchFloor, HeldRunsKillWhatTheToolLeftRunning) {
    const fs::path pids = tools_.path() / "pids";
    fs::create_directory(pids);
    const std::string tool =
        fake_tool("leaves-a-sleeper", "sleep 60 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                                          pids.string() + "/'$$\n" + kLayoutCheckingTool);
    const auto run = run_timed(INTAKE_TEST_FLOOR_PATH, {"--held", "3", tool, settings()});
    ASSERT_TRUE(run) << run.error().debug();
    ASSERT_TRUE(WIFEXITED(run.value().wait_status)) << run.value().output;
    if (WEXITSTATUS(run.value().wait_status) == static_cast<int>(kHeldUnavailable))
        GTEST_SKIP() << run.value().output;
    EXPECT_EQ(WEXITSTATUS(run.value().wait_status), 0) << run.value().output;
    int sleepers = 0;
    for (const auto& entry : fs::directory_iterator(pids)) {
        std::string pid;
        std::ifstream(entry.path()) >> pid;
        EXPECT_TRUE(has_ended(pid)) << pid;
        ++sleepers;
    }
    EXPECT_EQ(sleepers, 3);
}

}  // namespace
}  // namespace intake::bench
