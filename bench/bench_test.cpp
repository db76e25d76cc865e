// The benchmark measures what it says only if its inputs, its flooding tool and its baseline are
// right; these tests check that, and time nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "bench/baseline.hpp"
#include "bench/child.hpp"
#include "bench/inputs.hpp"
#include "bench/timing.hpp"
#include "checks/build_info.hpp"
#include "checks/tool_command.hpp"
#include "process/command.hpp"
#include "tempdir/temp_dir.hpp"
#include "text/lossy_utf8.hpp"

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
    process::Command command(INTAKE_TEST_FLOOD_PATH);
    command.args({std::to_string(c.out), std::to_string(c.err)});
    if (c.ill_formed)
        command.arg("--ill-formed");
    command.output_limit(std::numeric_limits<std::size_t>::max());
    const auto outcome = command.run();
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

class BenchBaseline : public testing::Test {
  protected:
    BaselineSetup setup(std::string jex) const {
        return {std::move(jex), checks::settings_text(checks::build_info::kToolPath), base_.path()};
    }
    bool base_is_empty() const { return fs::is_empty(base_.path()); }

    tempdir::TempDir base_ = tempdir::TempDir::create().value();
};

TEST_F(BenchBaseline, PassesAgainstOurJexAndRemovesEveryHome) {
    for (const unsigned threads : {1u, 3u}) {
        EXPECT_NO_THROW(run_baseline_round(setup(INTAKE_TEST_JEX_PATH), threads)) << threads;
        EXPECT_TRUE(base_is_empty()) << threads;
    }
}

// A baseline that did not judge its runs would time a tool that fails as fast as one that works.
TEST_F(BenchBaseline, FailsNamingTheRunWhenTheToolDoesNotDoItsPart) {
    try {
        run_baseline_round(setup("/bin/true"), 1);
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("message_file_body_accepted"), std::string::npos)
            << error.what();
    }
    try {
        run_baseline_round(setup("/nonexistent/jex"), 3);
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/jex"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(base_is_empty());
}

}  // namespace
}  // namespace intake::bench
