#pragma once

// Running programs from a test as the suite runs them: through intake::process::run(), in a process
// lifetime of the test's own (TestProcess), with a small builder for the run's description.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"
#include "base/this_process/lifetime.hpp"
#include "process/command.hpp"

namespace test_support {

// What the runner makes in run_main(), for a test: a process lifetime prepared to run programs.
// While it lives, its interrupt watch and descriptor gate are the current ones.
class TestProcess {
  public:
    TestProcess() {
        const intake::Result<void> prepared = intake::process::prepare_runs(lifetime_);
        if (!prepared)
            ADD_FAILURE() << "runs cannot be held here: " << prepared.error().debug();
    }
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    intake::this_process::ProcessLifetime& lifetime() { return lifetime_; }
    intake::interrupt::Watch& interrupts() { return lifetime_.interrupts(); }
    intake::process::RunServices services() { return *intake::process::run_services(lifetime_); }

  private:
    intake::this_process::ProcessLifetime lifetime_;
};

// What a run that reached its end gave.
struct RunOutcome : intake::process::WrittenOutput {
    intake::process::ExitStatus status = intake::process::ExitStatus::exited(0);
};

// The result as an outcome when the run reached its end, else its error.
inline intake::Result<RunOutcome> outcome_of(intake::process::RunResult result) {
    if (result.ending != intake::process::RunResult::Ending::Exited)
        return *result.error;
    RunOutcome outcome;
    static_cast<intake::process::WrittenOutput&>(outcome) = std::move(result);
    outcome.status = *result.status;
    return outcome;
}

// A run's description, put together a piece at a time.
class RunBuilder {
  public:
    explicit RunBuilder(std::string program) { description_.program = std::move(program); }

    RunBuilder& arg(std::string argument) {
        description_.arguments.push_back(std::move(argument));
        return *this;
    }
    RunBuilder& args(std::vector<std::string> arguments) {
        for (auto& argument : arguments)
            description_.arguments.push_back(std::move(argument));
        return *this;
    }
    RunBuilder& env(std::string name, std::string value) {
        description_.environment.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    RunBuilder& stdin_text(std::string bytes) {
        description_.stdin_text = std::move(bytes);
        return *this;
    }
    RunBuilder& time_limit(std::chrono::milliseconds limit) {
        description_.time_limit = limit;
        return *this;
    }
    RunBuilder& output_limit(std::size_t bytes) {
        description_.output_limit = bytes;
        return *this;
    }
    RunBuilder& watch_for(std::string marker) {
        description_.markers.push_back(std::move(marker));
        return *this;
    }
    RunBuilder& confine_to(std::string folder) {
        description_.confine_to = std::move(folder);
        return *this;
    }

    const intake::process::RunDescription& description() const { return description_; }

    // All of the run, in `process`.
    intake::process::RunResult result(TestProcess& process) const {
        return intake::process::run(description_, process.services());
    }
    // In a process lifetime of this run's own.
    intake::process::RunResult result() const {
        TestProcess process;
        return result(process);
    }
    // The outcome of a run that reached its end, else its error.
    intake::Result<RunOutcome> run(TestProcess& process) const {
        return outcome_of(result(process));
    }
    intake::Result<RunOutcome> run() const { return outcome_of(result()); }

  private:
    intake::process::RunDescription description_;
};

}  // namespace test_support
