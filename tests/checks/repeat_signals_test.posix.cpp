// An interrupt while rounds run, sent from outside: the rounds end, each check is reported once
// with the rounds it ran, the run cut short is reported as an interrupted plain run is, and no
// tool or home is left.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/checks/started_suite.posix.hpp"
#include "tests/support/file_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using suite_e2e::Ended;
using suite_e2e::interrupted_message;
using suite_e2e::JsonObject;
using suite_e2e::kCheckNames;

class RepeatSignals : public suite_e2e::StartedSuite {};

TEST_F(RepeatSignals, AnInterruptInTheThirdRoundEndsTheRoundsAndReportsThoseThatRan) {
    const fs::path calls = scratch() / "calls";
    fs::create_directory(calls);
    // One check at a time: the third round's positional run hangs, so the interrupt finds the
    // first check of that round done and the last not started.
    start({.args = {"--repeat", "10", "--threads", "1", "--format", "json"},
           .env = {{"FAKE_JEX_CALLS", calls.string()},
                   {"FAKE_JEX_HANG_ON", "positional:3"},
                   {"INTAKE_RUN_TIMEOUT", "600"}}});
    ASSERT_TRUE(wait_for_tools(8)) << "the third round's second run did not start";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (test_support::read_file_bytes(calls / "positional") != "3" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    send(SIGINT);
    const Ended ended = wait_for_end();

    EXPECT_EQ(ended.exit_code, 101) << ended.err;
    ASSERT_EQ(ended.check_lines(), 3u) << ended.out;
    const JsonObject first = ended.check(kCheckNames[0]);
    EXPECT_EQ(first.at("outcome"), "passed");
    EXPECT_EQ(first.at("rounds"), "3");
    const JsonObject cut = ended.check(kCheckNames[1]);
    EXPECT_EQ(cut.at("outcome"), "failed");
    EXPECT_EQ(cut.at("rounds"), "3");
    EXPECT_EQ(cut.at("failed_rounds"), "1");
    EXPECT_EQ(cut.at("first_failed_round"), "3");
    EXPECT_TRUE(cut.at("message").starts_with(interrupted_message("SIGINT"))) << cut.at("message");
    const JsonObject last = ended.check(kCheckNames[2]);
    EXPECT_EQ(last.at("outcome"), "passed");
    EXPECT_EQ(last.at("rounds"), "2");
    EXPECT_EQ(ended.lines.back(), (JsonObject{{"passed", "2"},
                                              {"failed", "1"},
                                              {"rounds", "3"},
                                              {"failed_rounds", "1"},
                                              {"not_run", "0"},
                                              {"interrupted", "SIGINT"},
                                              {"tool", suite_e2e::kFakeJex}}));
    EXPECT_EQ(test_support::read_file_bytes(calls / "stdin"), "2");
    expect_nothing_left();
}

}  // namespace
