// The descriptor gate under a real open-file limit, lowered for the test: holders that do not
// fit together take turns, one alone always gets in, and a release wakes one that waits for it.

#include "base/this_process/descriptor_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using intake::this_process::DescriptorsAlone;
using intake::this_process::DescriptorUse;
using namespace std::chrono_literals;

int open_descriptors() {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd)
        open += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    return open;
}

// Leaves `room` descriptors to open beyond those open now, for the test's length.
class DescriptorGate : public ::testing::Test {
  protected:
    void leave_room(int room) {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(open_descriptors() + room);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        lowered_ = true;
    }
    void TearDown() override {
        if (lowered_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

    // The test's own budget, which the holders use while it lives.
    intake::this_process::DescriptorGate gate_;

  private:
    rlimit saved_{};
    bool lowered_ = false;
};

// Holds `needed` on a thread of its own from admission until release() is called.
class Holder {
  public:
    explicit Holder(int needed)
        : thread_([this, needed] {
              const DescriptorUse use(needed);
              admitted_ = true;
              while (!released_)
                  std::this_thread::sleep_for(1ms);
          }) {}
    ~Holder() {
        release();
        thread_.join();
    }
    bool admitted_within(std::chrono::milliseconds wait) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!admitted_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return admitted_;
    }
    void release() { released_ = true; }

  private:
    std::atomic<bool> admitted_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

TEST_F(DescriptorGate, HoldersThatDoNotFitTogetherTakeTurnsAndSmallerOnesFitBeside) {
    leave_room(12);
    Holder first(10);
    ASSERT_TRUE(first.admitted_within(2s));
    Holder second(10);
    EXPECT_FALSE(second.admitted_within(200ms)) << "two runs of 10 within a room of 12";
    {
        Holder small(2);
        EXPECT_TRUE(small.admitted_within(2s)) << "2 more fit beside 10 in 12";
    }
    first.release();
    EXPECT_TRUE(second.admitted_within(2s));
}

TEST_F(DescriptorGate, AHolderThatKeepsFewerLetsTheNextIn) {
    leave_room(12);
    DescriptorUse starting(10);
    Holder next(6);
    EXPECT_FALSE(next.admitted_within(200ms));
    starting.keep(5);
    EXPECT_TRUE(next.admitted_within(2s));
}

TEST_F(DescriptorGate, AHolderAloneGetsInWhateverItNeeds) {
    leave_room(12);
    Holder alone(1000);
    EXPECT_TRUE(alone.admitted_within(2s)) << "then the limit itself refuses what does not fit";
}

TEST_F(DescriptorGate, AwaitingAReleaseEndsWithTheReleaseOrAtOnceWithNoOtherHolder) {
    const DescriptorUse mine;
    EXPECT_FALSE(gate_.await_release(gate_.releases())) << "nobody else to wait for";

    auto other = std::make_unique<Holder>(1);
    ASSERT_TRUE(other->admitted_within(2s));
    const std::uint64_t seen = gate_.releases();
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        other.reset();
    });
    EXPECT_TRUE(gate_.await_release(seen));
    releaser.join();
}

TEST_F(DescriptorGate, AGateMadeMeanwhileCountsOnlyItsOwnHoldersAndTheFirstComesBack) {
    leave_room(12);
    Holder outer(10);
    ASSERT_TRUE(outer.admitted_within(2s));
    {
        const intake::this_process::DescriptorGate inner;
        Holder beside(10);
        EXPECT_TRUE(beside.admitted_within(2s)) << "the outer gate's holder is not counted here";
        beside.release();
        const DescriptorsAlone alone;
        EXPECT_TRUE(alone.alone());
    }
    Holder after(10);
    EXPECT_FALSE(after.admitted_within(200ms)) << "back on the outer gate, which is full";
    outer.release();
    EXPECT_TRUE(after.admitted_within(2s));
}

TEST(NoDescriptorGate, EveryHolderGetsInAtOnceAndNothingIsWaitedFor) {
    const DescriptorUse big(1'000'000);
    const DescriptorUse more(1'000'000);
    const DescriptorsAlone alone;
    EXPECT_TRUE(alone.alone());
}

}  // namespace
