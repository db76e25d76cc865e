// process::run() when an interrupt comes: the program and everything it started are killed in
// every phase of the run, and after an interrupt nothing is started.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/text/path_text.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "process/command.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/support/process_probe.hpp"

namespace intake::process {
namespace {

using std::chrono::milliseconds;
using test_support::dies_soon;
using test_support::no_child_left;
using test_support::read_pid;
using testing::child_command;
using testing::CommandInterruptTest;
using testing::RunBuilder;
using testing::RunOutcome;

TEST_F(CommandInterruptTest, ARunWithoutTimeLimitEndsAtOnceWithEverythingItStarted) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::filesystem::path pid_file = temp.value().path() / "grandchild.pid";

    // The grandchild holds the outputs after the child's exit, so only the kill ends the run.
    interrupt_when(pid_file, milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    const Result<RunOutcome> outcome =
        child_command("orphan-sleeper").arg(text::path_to_utf8(pid_file)).run(*process_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(), interrupted_debug());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));

    const long grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(dies_soon(grandchild)) << "grandchild " << grandchild << " still runs";
    EXPECT_TRUE(no_child_left());
}

TEST_F(CommandInterruptTest, EachPhaseOfTheRunEndsOnAnInterrupt) {
    struct Case {
        const char* phase;
        RunBuilder command;
    };
    const Case cases[] = {
        {"reading the outputs", child_command("sleep")},
        {"waiting for the exit", child_command("close-outputs-and-sleep")},
        {"writing the input", child_command("sleep").stdin_text(std::string(1024 * 1024, 'i'))},
        {"under a time limit", child_command("sleep").time_limit(milliseconds(60000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        fresh_process();
        // Late enough that the child has started, under Wine too.
        interrupt_when({}, milliseconds(300));
        const Result<RunOutcome> outcome = c.command.run(*process_);
        interrupter_.join();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().debug(), interrupted_debug());
        EXPECT_TRUE(no_child_left());
    }
}

TEST_F(CommandInterruptTest, AfterAnInterruptNothingIsStarted) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::filesystem::path pid_file = temp.value().path() / "grandchild.pid";
    process_->interrupts().request("SIGTERM");
    const Result<RunOutcome> outcome = child_command("orphan-sleeper")
                                           .arg(text::path_to_utf8(pid_file))
                                           .time_limit(std::chrono::seconds(5))
                                           .run(*process_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(),
              "Custom { kind: Interrupted, error: \"the run was interrupted by SIGTERM before "
              "process_test_child was started\" }");
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

}  // namespace
}  // namespace intake::process
