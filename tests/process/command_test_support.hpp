#pragma once

// What the run tests of every platform share: the test child, running it, reading what it
// wrote, and interrupting a run from another thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "process/command.hpp"
#include "tests/support/test_runs.hpp"

namespace intake::process::testing {

using ::test_support::RunBuilder;
using ::test_support::RunOutcome;
using ::test_support::TestProcess;

// The test child (test_child.<platform>.cpp) in the given mode.
inline RunBuilder child_command(std::string mode) {
    return RunBuilder(INTAKE_TEST_CHILD).arg(std::move(mode));
}

// The outcome of a run that must start and end; a failed run fails the test.
inline RunOutcome run_ok(const RunBuilder& command) {
    Result<RunOutcome> outcome = command.run();
    if (!outcome) {
        ADD_FAILURE() << "run failed: " << outcome.error().debug();
        return RunOutcome{{}, ExitStatus::exited(999)};
    }
    return std::move(outcome).value();
}

// The parts of output in which every part ends with a NUL byte, as the test child writes them.
inline std::vector<std::string> split_at_nul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(bytes.substr(start, end - start));
    }
    EXPECT_EQ(start, bytes.size()) << "output does not end in a NUL byte";
    return parts;
}

// An interrupt arrives on another thread while a run is in one of its phases.
class CommandInterruptTest : public ::testing::Test {
  protected:
    // Each test's interrupts are its own: the runs run in this process lifetime.
    std::optional<TestProcess> process_{std::in_place};
    void fresh_process() {
        process_.reset();
        process_.emplace();
    }
    // A run only repeats the name it is given.
    static constexpr const char* kSignal = "SIGINT";

    void TearDown() override {
        if (interrupter_.joinable())
            interrupter_.join();
        fresh_process();
    }

    // Interrupts once the file exists (the child has got that far), or after the delay.
    void interrupt_when(std::filesystem::path ready, std::chrono::milliseconds delay) {
        interrupter_ =
            std::thread([ready = std::move(ready), delay, &interrupts = process_->interrupts()] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!ready.empty() && !std::filesystem::exists(ready) &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                std::this_thread::sleep_for(delay);
                interrupts.request(kSignal);
            });
    }

    // What the interrupted run of the test child returns.
    static std::string interrupted_debug() {
        return "Custom { kind: Interrupted, error: \"the run was interrupted by " +
               std::string(kSignal) +
               "; process_test_child and everything it started were killed\" }";
    }

    std::thread interrupter_;
};

}  // namespace intake::process::testing
