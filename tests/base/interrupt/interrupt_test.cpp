// The interrupt flag, the registered callbacks and the cleanups a later interrupt waits for,
// driven by Watch::request() and Watch::arrived() as the handlers drive them.

#include "base/interrupt/interrupt.hpp"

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

// Each test gets its own Watch and never calls install(), so no real signal is caught and the
// tests can share one process. The fixture member outlives the locals of a test body, so each
// Registration and Cleanup is gone before the watch it refers to.
class InterruptTest : public ::testing::Test {
  protected:
    Watch watch;
};

TEST_F(InterruptTest, OnlyTheFirstRequestCountsAndCallsEachCallbackOnce) {
    EXPECT_FALSE(watch.requested());
    EXPECT_EQ(watch.signal_name(), "");
    int first = 0;
    int second = 0;
    const Registration a(watch, [&] { ++first; });
    const Registration b(watch, [&] { ++second; });
    EXPECT_EQ(first + second, 0) << "called before any interrupt";

    // The second request is dropped whole: the name stays SIGTERM and both counters stay at 1.
    watch.request("SIGTERM");
    watch.request("SIGINT");
    EXPECT_TRUE(watch.requested());
    EXPECT_EQ(watch.signal_name(), "SIGTERM");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(InterruptTest, ARegistrationAfterTheInterruptIsCalledAtOnce) {
    watch.request("SIGINT");
    int calls = 0;
    const Registration late(watch, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_F(InterruptTest, ADestroyedRegistrationIsNeverCalled) {
    int kept = 0;
    int dropped = 0;
    const Registration stays(watch, [&] { ++kept; });
    std::optional<Registration> goes;
    goes.emplace(watch, [&] { ++dropped; });
    goes.reset();
    watch.request("SIGINT");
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
    registration.emplace(watch, [&] {
        {
            std::lock_guard lock(mutex);
            inside = true;
        }
        changed.notify_all();
        // Holds the callback open after it has reported itself inside, so that a destructor that
        // did not wait would return while finished is still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread interrupter([&] { watch.request("SIGINT"); });
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a notification sent before this wait began. Only once inside
        // is true may the registration go, or its callback might never have started.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }
    registration.reset();
    // Checked before the join, which would otherwise give the callback time to finish and hide a
    // destructor that returned early.
    EXPECT_TRUE(finished);
    interrupter.join();
}

TEST_F(InterruptTest, TheFirstArrivalIsAnInterruptALaterOneEndsTheProcess) {
    int calls = 0;
    const Registration registration(watch, [&] { ++calls; });
    // arrived() answers whether the process is to end now: false for the first arrival, which acts
    // as a request, and true for a later one.
    EXPECT_FALSE(watch.arrived("SIGHUP"));
    EXPECT_EQ(watch.signal_name(), "SIGHUP");
    EXPECT_FALSE(watch.ending());
    EXPECT_TRUE(watch.arrived("SIGINT")) << "nothing to wait for, so the process ends at once";
    EXPECT_TRUE(watch.ending());
    EXPECT_EQ(watch.signal_name(), "SIGHUP");
    EXPECT_EQ(calls, 1);
}

TEST_F(InterruptTest, ALaterArrivalWaitsForTheCleanupsThatRun) {
    std::optional<Cleanup> check;
    check.emplace(watch, "check one");
    EXPECT_FALSE(watch.arrived("SIGINT"));
    std::atomic<bool> returned{false};
    std::thread second([&] {
        // The bound is far longer than the test, so only the end of the cleanup can let this call
        // return in time.
        EXPECT_TRUE(watch.arrived("SIGINT", std::chrono::minutes(10)));
        returned = true;
    });
    // ending() turns true while the second arrival is still waiting, so returned is read at a
    // moment when the wait has begun.
    while (!watch.ending())
        std::this_thread::yield();
    EXPECT_FALSE(returned) << "the process would end while a check cleans up";
    check.reset();
    second.join();
    EXPECT_TRUE(returned);
}

TEST_F(InterruptTest, CleanupsStillRunningWhenTheBoundPassesAreNamed) {
    const Cleanup stuck(watch, "check stuck_one");
    const Cleanup other(watch, "check other_one");
    EXPECT_FALSE(watch.arrived("SIGINT"));
    testing::internal::CaptureStderr();
    // With a bound of zero the wait is over at once while both cleanups still stand. The warning
    // names them in the order they were made, and names the signal of this arrival, not the first
    // one.
    EXPECT_TRUE(watch.arrived("SIGTERM", std::chrono::milliseconds(0)));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning,
              "warning: a second SIGTERM ends the process before check stuck_one and check "
              "other_one have finished; what they started may still run and what they made may "
              "be left\n");
}

}  // namespace
}  // namespace intake::interrupt
