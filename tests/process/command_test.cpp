// process::run() against the test child: behaviour every platform must show.

#include "process/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text/path_text.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/process/flood_pattern.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/scoped_variable.hpp"

namespace intake::process {
namespace {

using std::chrono::milliseconds;
using testing::child_command;
using testing::flood_pattern;
using testing::run_ok;
using testing::RunBuilder;
using testing::RunOutcome;
using testing::split_at_nul;

// A guard against a hang: a run that should end at once fails the test instead of wedging it.
constexpr milliseconds kGuard(30000);  // generous: sanitizer builds run several times slower

// Every byte value, NUL included, in a sequence whose period does not divide a pipe buffer.
std::string binary_text(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 257) % 256);
    return bytes;
}

TEST(CommandRunTest, ArgumentsArriveWholeAndInOrder) {
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "a b",
        "  lead and trail  ",
        "\"quoted\"",
        "'single'",
        "back\\slash",
        "trailing\\",
        "\\\"",
        "\\\\\"",
        "tab\tand\nnewline",
        "\xc3\xbcnic\xc3\xb6"
        "de",
        "*",
        "$HOME",
        "%PATH%",
        "a\"b c\"d",
        "",
    };
    const RunOutcome outcome =
        run_ok(child_command("echo-args").args(arguments).time_limit(kGuard));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    EXPECT_EQ(split_at_nul(outcome.stdout_bytes), arguments);
    EXPECT_EQ(outcome.stderr_bytes, "");
}

TEST(CommandRunTest, ASingleEmptyArgumentIsKept) {
    const RunOutcome outcome = run_ok(child_command("echo-args").arg("").time_limit(kGuard));
    EXPECT_EQ(outcome.stdout_bytes, std::string(1, '\0'));
}

// An output limit no test output reaches, for the tests that compare whole streams.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

TEST(CommandRunTest, StdinTextArrivesByteExact) {
    const std::string text = binary_text(3 * 1024 * 1024 + 17);
    const RunOutcome outcome =
        run_ok(child_command("cat-stdin").stdin_text(text).output_limit(kWhole).time_limit(kGuard));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    EXPECT_EQ(outcome.stdout_bytes.size(), text.size());
    EXPECT_TRUE(outcome.stdout_bytes == text) << "the echoed input differs";
    EXPECT_EQ(outcome.stderr_bytes, "");
}

TEST(CommandRunTest, StdinIsClosedAtOnceWithoutText) {
    for (const RunBuilder& command :
         {child_command("cat-stdin").time_limit(kGuard),
          child_command("cat-stdin").stdin_text("").time_limit(kGuard)}) {
        const RunOutcome outcome = run_ok(command);
        EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
        EXPECT_EQ(outcome.stdout_bytes, "");
    }
}

TEST(CommandRunTest, AChildThatNeverReadsItsInputStillSucceeds) {
    // Far more than a pipe holds, so the writing is cut off by the child's exit.
    const std::string text = binary_text(4 * 1024 * 1024);
    for (const char* mode : {"close-stdin-and-exit", "exit"}) {
        RunBuilder command = child_command(mode).stdin_text(text).time_limit(kGuard);
        if (std::string(mode) == "exit")
            command.arg("0");
        const RunOutcome outcome = run_ok(command);
        EXPECT_TRUE(outcome.status.success()) << mode << ": " << outcome.status.debug();
        EXPECT_EQ(outcome.stdout_bytes, "") << mode;
    }
}

TEST(CommandRunTest, LargeOutputOnBothStreamsBeforeReadingInputDoesNotDeadlock) {
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    const std::string text = binary_text(1024 * 1024 + 3);
    const RunOutcome outcome = run_ok(child_command("flood")
                                          .arg(std::to_string(kSize))
                                          .stdin_text(text)
                                          .output_limit(kWhole)
                                          .time_limit(kGuard));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    const std::string pattern = flood_pattern(0, kSize);
    EXPECT_EQ(outcome.stdout_bytes.size(), kSize + text.size());
    EXPECT_TRUE(outcome.stdout_bytes == pattern + text) << "stdout differs";
    EXPECT_EQ(outcome.stderr_bytes.size(), kSize);
    EXPECT_TRUE(outcome.stderr_bytes == pattern) << "stderr differs";
}

TEST(CommandRunTest, AFloodOnBothStreamsIsCollectedWhole) {
    // Far beyond any pipe or read buffer, and not UTF-8: the pattern runs through bytes 0x80 to
    // 0xFA in no valid sequence. Every byte must arrive, in order, on its own stream.
    constexpr std::size_t kSize = 64 * 1024 * 1024;
    const RunOutcome outcome = run_ok(child_command("flood")
                                          .arg(std::to_string(kSize))
                                          .output_limit(kWhole)
                                          .time_limit(milliseconds(30000)));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    ASSERT_EQ(outcome.stdout_bytes.size(), kSize);
    ASSERT_EQ(outcome.stderr_bytes.size(), kSize);
    const std::string pattern = flood_pattern(0, kSize);
    EXPECT_TRUE(outcome.stdout_bytes == pattern) << "stdout differs";
    EXPECT_TRUE(outcome.stderr_bytes == pattern) << "stderr differs";
}

TEST(CommandRunTest, ExitCodesAreReported) {
    struct Case {
        int code;
        const char* debug;
    };
    for (const Case& c : std::vector<Case>{{0, "ExitStatus(ExitStatus(0))"},
                                           {1, "ExitStatus(ExitStatus(1))"},
                                           {255, "ExitStatus(ExitStatus(255))"}}) {
        const RunOutcome outcome =
            run_ok(child_command("exit").arg(std::to_string(c.code)).time_limit(kGuard));
        EXPECT_EQ(outcome.status.debug(), c.debug);
        EXPECT_EQ(outcome.status.success(), c.code == 0);
        EXPECT_EQ(outcome.status.code(), static_cast<std::uint32_t>(c.code));
    }
}

TEST(CommandRunTest, AMissingProgramIsAnOsNotFoundError) {
    // A PATH of one empty folder: the caller's own may hold a folder this user cannot enter,
    // where the lookup would meet "permission denied" instead.
    Result<tempdir::TempDir> empty = tempdir::TempDir::create();
    ASSERT_TRUE(empty) << empty.error().debug();
    for (const char* program :
         {"/nonexistent-intake-directory/no-such-tool", "intake-no-such-tool-on-the-path-3f9c"}) {
        const Result<RunOutcome> outcome =
            RunBuilder(program)
                .env("PATH", text::path_to_utf8(empty.value().path()))
                .time_limit(kGuard)
                .run();
        ASSERT_FALSE(outcome) << program;
        // ENOENT and ERROR_FILE_NOT_FOUND are both 2; the text is the system's own.
        EXPECT_EQ(outcome.error().debug(), Error::os(2).debug()) << program;
        EXPECT_EQ(outcome.error().kind(), ErrorKind::NotFound) << program;
    }
}

TEST(CommandRunTest, TextThatWouldBeCutAtANulByteIsRefused) {
    const std::string with_nul("a\0b", 3);
    for (const RunBuilder& command :
         {child_command("echo-args").arg(with_nul),
          child_command("echo-args").env("INTAKE_X", with_nul), RunBuilder(with_nul)}) {
        const Result<RunOutcome> outcome = command.run();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), ErrorKind::InvalidInput) << outcome.error().debug();
    }
}

TEST(CommandRunTest, TheTimeLimitKillsAChildThatNeverEnds) {
    const auto start = std::chrono::steady_clock::now();
    const Result<RunOutcome> outcome = child_command("sleep").time_limit(milliseconds(500)).run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(),
              "Custom { kind: TimedOut, error: \"the run exceeded 0.5 s and was killed\" }");
    EXPECT_GE(elapsed, milliseconds(500));
    EXPECT_LT(elapsed, milliseconds(5000));
}

TEST(CommandRunTest, AQuickRunEndsLongBeforeItsTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = run_ok(child_command("exit").arg("3").time_limit(kGuard));
    EXPECT_EQ(outcome.status.code(), 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
}

TEST(CommandRunTest, TheEnvironmentIsReadAfreshAtEachRun) {
    const RunBuilder command =
        child_command("env-entries").arg("INTAKE_PROCESS_TEST_VAR").time_limit(kGuard);
    EXPECT_EQ(run_ok(command).stdout_bytes, "");
    {
        const test_support::ScopedVariable set("INTAKE_PROCESS_TEST_VAR", "now set");
        EXPECT_EQ(run_ok(command).stdout_bytes,
                  std::string("INTAKE_PROCESS_TEST_VAR=now set\0", 32));
    }
    EXPECT_EQ(run_ok(command).stdout_bytes, "");
}

TEST(CommandRunTest, TheTimeLimitKillsAGrandchildHoldingTheOutput) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::filesystem::path pid_file = temp.value().path() / "grandchild.pid";
    const auto start = std::chrono::steady_clock::now();
    const Result<RunOutcome> outcome = child_command("orphan-sleeper")
                                           .arg(text::path_to_utf8(pid_file))
                                           .time_limit(milliseconds(1000))
                                           .run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome);
    // The child itself exited at once; the message must not blame it for the wait.
    EXPECT_EQ(outcome.error().debug(),
              "Custom { kind: TimedOut, error: \"process_test_child exited with code 0, but a "
              "process it started still held its output open after 1 s, so everything "
              "process_test_child started was killed\" }");
    EXPECT_LT(elapsed, milliseconds(5000));
    const long grandchild = test_support::read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test_support::dies_soon(grandchild))
        << "grandchild " << grandchild << " still runs";
    EXPECT_TRUE(test_support::no_child_left());
}

// One result for every way a run ends: what was written and how the program ended travel with
// the error that cut the run off.
TEST(OneRunResult, TellsTheEndingTheStatusTheErrorAndTheStreams) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::string pid_file = text::path_to_utf8(temp.value().path() / "grandchild.pid");
    struct Case {
        const char* name;
        RunBuilder command;
        RunResult::Ending ending;
        std::optional<std::uint32_t> code;
        std::optional<ErrorKind> error;
        std::string stdout_bytes;
    };
    const Case cases[] = {
        {"exits", child_command("echo-args").arg("one"), RunResult::Ending::Exited, 0u,
         std::nullopt, std::string("one\0", 4)},
        {"missing program", RunBuilder(text::path_to_utf8(temp.value().path() / "no-such-program")),
         RunResult::Ending::NotStarted, std::nullopt, ErrorKind::NotFound, ""},
        {"a grandchild holds the output",
         child_command("orphan-sleeper").arg(pid_file).time_limit(milliseconds(500)),
         RunResult::Ending::CutOff, 0u, ErrorKind::TimedOut, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const RunResult result = each.command.result();
        EXPECT_EQ(result.ending, each.ending);
        EXPECT_EQ(result.status ? result.status->code() : std::nullopt, each.code);
        EXPECT_EQ(result.error ? std::optional(result.error->kind()) : std::nullopt, each.error);
        EXPECT_EQ(result.stdout_bytes, each.stdout_bytes);
        EXPECT_TRUE(test_support::no_child_left());
    }
}

TEST(CommandRunTest, TheTimeLimitKillsAGrandchildHoldingTheInputUnread) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::filesystem::path pid_file = temp.value().path() / "grandchild.pid";
    // More than a pipe holds, so the writing waits on a reader that never reads.
    const Result<RunOutcome> outcome = child_command("orphan-holding-input")
                                           .arg(text::path_to_utf8(pid_file))
                                           .stdin_text(std::string(1024 * 1024, 'z'))
                                           .time_limit(milliseconds(1000))
                                           .run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(),
              "Custom { kind: TimedOut, error: \"process_test_child exited with code 0, but a "
              "process it started still held its input open after 1 s, so everything "
              "process_test_child started was killed\" }");
    const long grandchild = test_support::read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test_support::dies_soon(grandchild))
        << "grandchild " << grandchild << " still runs";
    EXPECT_TRUE(test_support::no_child_left());
}

TEST(CommandRunTest, TheTimeLimitCoversAChildThatClosedItsOutputs) {
    const Result<RunOutcome> outcome =
        child_command("close-outputs-and-sleep").time_limit(milliseconds(500)).run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(),
              "Custom { kind: TimedOut, error: \"the run exceeded 0.5 s and was killed\" }");
    EXPECT_TRUE(test_support::no_child_left());
}

}  // namespace
}  // namespace intake::process
