// The interrupt flag, the registered callbacks and the cleanups a later interrupt waits for,
// driven by request() and arrived() as the handlers drive them.

#include "interrupt/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace intake::interrupt {
namespace {

class InterruptTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_for_testing(); }
    void TearDown() override { reset_for_testing(); }
};

TEST_F(InterruptTest, OnlyTheFirstRequestCountsAndCallsEachCallbackOnce) {
    EXPECT_FALSE(requested());
    EXPECT_EQ(signal_name(), "");
    int first = 0;
    int second = 0;
    const Registration a([&] { ++first; });
    const Registration b([&] { ++second; });
    EXPECT_EQ(first + second, 0) << "called before any interrupt";

    request("SIGTERM");
    request("SIGINT");
    EXPECT_TRUE(requested());
    EXPECT_EQ(signal_name(), "SIGTERM");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(InterruptTest, ARegistrationAfterTheInterruptIsCalledAtOnce) {
    request("SIGINT");
    int calls = 0;
    const Registration late([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_F(InterruptTest, ADestroyedRegistrationIsNeverCalled) {
    int kept = 0;
    int dropped = 0;
    const Registration stays([&] { ++kept; });
    std::optional<Registration> goes;
    goes.emplace([&] { ++dropped; });
    goes.reset();
    request("SIGINT");
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

TEST_F(InterruptTest, DestructionWaitsForACallbackThatIsRunning) {
    // The callback is caught mid-way; the destructor, called then, must return only after it.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    std::atomic<bool> finished{false};
    std::optional<Registration> registration;
    registration.emplace([&] {
        {
            std::lock_guard lock(mutex);
            inside = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread interrupter([] { request("SIGINT"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }
    registration.reset();
    EXPECT_TRUE(finished);
    interrupter.join();
}

TEST_F(InterruptTest, ResetForgetsTheInterrupt) {
    request("SIGINT");
    reset_for_testing();
    EXPECT_FALSE(requested());
    int calls = 0;
    const Registration again([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    request("SIGTERM");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal_name(), "SIGTERM");
}

TEST_F(InterruptTest, TheFirstArrivalIsAnInterruptALaterOneEndsTheProcess) {
    int calls = 0;
    const Registration registration([&] { ++calls; });
    EXPECT_FALSE(arrived("SIGHUP"));
    EXPECT_EQ(signal_name(), "SIGHUP");
    EXPECT_FALSE(ending());
    EXPECT_TRUE(arrived("SIGINT")) << "nothing to wait for, so the process ends at once";
    EXPECT_TRUE(ending());
    EXPECT_EQ(signal_name(), "SIGHUP");
    EXPECT_EQ(calls, 1);
}

TEST_F(InterruptTest, ALaterArrivalWaitsForTheCleanupsThatRun) {
    std::optional<Cleanup> check;
    check.emplace("check one");
    EXPECT_FALSE(arrived("SIGINT"));
    std::atomic<bool> returned{false};
    std::thread second([&] {
        EXPECT_TRUE(arrived("SIGINT", std::chrono::minutes(10)));
        returned = true;
    });
    while (!ending())
        std::this_thread::yield();
    EXPECT_FALSE(returned) << "the process would end while a check cleans up";
    check.reset();
    second.join();
    EXPECT_TRUE(returned);
}

TEST_F(InterruptTest, CleanupsStillRunningWhenTheBoundPassesAreNamed) {
    const Cleanup stuck("check stuck_one");
    const Cleanup other("check other_one");
    EXPECT_FALSE(arrived("SIGINT"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(arrived("SIGTERM", std::chrono::milliseconds(0)));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning,
              "warning: a second SIGTERM ends the process before check stuck_one and check "
              "other_one have finished; what they started may still run and what they made may "
              "be left\n");
}

}  // namespace
}  // namespace intake::interrupt
