// The run machinery lives exactly as long as its owner: it starts no thread that outlives it,
// and going away never waits for the children of this process.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "tests/process/command_test_support.hpp"

extern char** environ;

namespace intake::process {
namespace {

using testing::child_command;
using testing::RunBuilder;
using testing::RunOutcome;
using testing::TestProcess;

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The threads before a test starts any: ThreadSanitizer starts one of its own with the first
// thread of the process, so one started and joined first keeps that out of the count.
std::size_t threads_before() {
    std::thread([] {}).join();
    return threads_of_this_process();
}

// Whether the count of threads comes back to `count` within 2 s: a joined thread's task may
// linger in /proc for a moment after it ended.
bool threads_come_back_to(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (threads_of_this_process() != count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A child of this process that is no run's: it keeps waitid, which sees every child, waiting.
class SleepingChild {
  public:
    SleepingChild() {
        const char* const argv[] = {"sleep", "300", nullptr};
        started_ = ::posix_spawnp(&pid_, "sleep", nullptr, nullptr, const_cast<char* const*>(argv),
                                  environ) == 0;
    }
    ~SleepingChild() {
        if (!started_)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;
    bool started() const { return started_; }

  private:
    pid_t pid_ = 0;
    bool started_ = false;
};

TEST(RunMachinery, GoesWithItsThreadsWhileAChildOfTheProcessStillRuns) {
    const std::size_t before = threads_before();
    const SleepingChild other;
    ASSERT_TRUE(other.started());
    std::optional<TestProcess> process(std::in_place);
    EXPECT_GT(threads_of_this_process(), before) << "the stop watcher runs";
    // After a run the stop watcher waits in waitid, which the sleeping child keeps from ending.
    const Result<RunOutcome> ran = child_command("exit").arg("0").run(*process);
    ASSERT_TRUE(ran) << ran.error().debug();
    auto gone = std::async(std::launch::async, [&] { process.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the machinery waits for a child that is not a run's";
    gone.get();
    EXPECT_TRUE(threads_come_back_to(before)) << threads_of_this_process() << " threads";
}

TEST(RunMachinery, EachOneMadeAfterAnotherHoldsRunsAlike) {
    const std::size_t before = threads_before();
    for (int round = 0; round < 3; ++round) {
        TestProcess process;
        // A supervisor its tool stops is continued by this machinery's own watcher.
        const Result<RunOutcome> ran = RunBuilder("/bin/sh")
                                           .args({"-c", "kill -STOP $PPID; echo continued"})
                                           .time_limit(std::chrono::seconds(30))
                                           .run(process);
        ASSERT_TRUE(ran) << ran.error().debug();
        EXPECT_EQ(ran.value().stdout_bytes, "continued\n") << round;
    }
    EXPECT_TRUE(threads_come_back_to(before)) << threads_of_this_process() << " threads";
}

}  // namespace
}  // namespace intake::process
