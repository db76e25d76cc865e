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

// The count before the machinery is made, once a sanitizer's own helper thread, which it starts
// with the first thread of the process, is there.
std::size_t threads_before_the_machinery() {
    std::thread([] {}).join();
    // Long enough for the joined thread to have left /proc/self/task.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return threads_of_this_process();
}

// The count once it is down to `expected`, or after a bound: a joined thread leaves
// /proc/self/task a moment after pthread_join() has returned, as the kernel ends it.
std::size_t threads_settled_at(std::size_t expected) {
    std::size_t count = threads_of_this_process();
    for (int tries = 0; count > expected && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threads_of_this_process();
    }
    return count;
}

// A child of this process that is no run's, started before the machinery and waited for after
// it: it keeps the machinery's waiting thread in waitid, which sees every child.
class OtherChild {
  public:
    explicit OtherChild(const char* script) {
        const char* const argv[] = {"sh", "-c", script, nullptr};
        started_ = ::posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char* const*>(argv),
                                  environ) == 0;
    }
    ~OtherChild() {
        if (!started_)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    OtherChild(const OtherChild&) = delete;
    OtherChild& operator=(const OtherChild&) = delete;
    bool started() const { return started_; }

  private:
    pid_t pid_ = 0;
    bool started_ = false;
};

struct ChildAtTheEnd {
    const char* what;
    const char* script;
};

class RunMachineryGoes : public ::testing::TestWithParam<ChildAtTheEnd> {};

TEST_P(RunMachineryGoes, WithItsThreadWhateverAChildOfTheProcessDoes) {
    const std::size_t before = threads_before_the_machinery();
    const OtherChild other(GetParam().script);
    ASSERT_TRUE(other.started());
    std::optional<TestProcess> process(std::in_place);
    EXPECT_GT(threads_of_this_process(), before) << "the waiting thread runs";
    // After a run the waiting thread waits in waitid, for the other child.
    const Result<RunOutcome> ran = child_command("exit").arg("0").run(*process);
    ASSERT_TRUE(ran) << ran.error().debug();
    auto gone = std::async(std::launch::async, [&] { process.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the machinery waits for a child that is not a run's";
    gone.get();
    EXPECT_EQ(threads_settled_at(before), before);
}

INSTANTIATE_TEST_SUITE_P(
    Children, RunMachineryGoes,
    ::testing::Values(ChildAtTheEnd{"Sleeping", "exec sleep 300"},
                      // Stopped, continued by the waiting thread, and stopped again, as a
                      // supervisor its tool keeps stopping would be, while the machinery goes.
                      ChildAtTheEnd{"StoppingItselfOverAndOver",
                                    "while :; do kill -STOP $$; done"}),
    [](const ::testing::TestParamInfo<ChildAtTheEnd>& info) { return info.param.what; });

TEST(RunMachinery, LeavesAChildOfTheProcessToWhoeverStartedIt) {
    TestProcess process;
    for (int round = 0; round < 5; ++round) {
        const char* const argv[] = {"sh", "-c", "exit 3", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(
            ::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ),
            0);
        // A run meanwhile keeps the waiting thread looking at every child that ends.
        const Result<RunOutcome> ran = child_command("exit").arg("0").run(process);
        ASSERT_TRUE(ran) << ran.error().debug();
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0)
            << round << ": the child was reaped by another";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << round << ": the child was reaped by another";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
}

TEST(RunMachinery, EachOneMadeAfterAnotherHoldsRunsAlike) {
    const std::size_t before = threads_before_the_machinery();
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
    EXPECT_EQ(threads_settled_at(before), before);
}

}  // namespace
}  // namespace intake::process
