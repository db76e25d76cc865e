// The descriptor gate under a real open-file limit, lowered for the test: holders that do not
// fit together take turns, one alone always gets in, and a release wakes one that waits for it.

#include "base/this_process/descriptor_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "files/file_ops.hpp"
#include "files/tempdir/temp_dir.hpp"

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

    // The test's own budget, given to each holder.
    intake::this_process::DescriptorGate gate_;

  private:
    rlimit saved_{};
    bool lowered_ = false;
};

// Holds `needed` at `gate` on a thread of its own from admission until release() is called.
class Holder {
  public:
    Holder(intake::this_process::DescriptorGate& gate, int needed)
        : thread_([this, &gate, needed] {
              const DescriptorUse use(gate, needed);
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
    Holder first(gate_, 10);
    ASSERT_TRUE(first.admitted_within(2s));
    Holder second(gate_, 10);
    EXPECT_FALSE(second.admitted_within(200ms)) << "two runs of 10 within a room of 12";
    {
        Holder small(gate_, 2);
        EXPECT_TRUE(small.admitted_within(2s)) << "2 more fit beside 10 in 12";
    }
    first.release();
    EXPECT_TRUE(second.admitted_within(2s));
}

TEST_F(DescriptorGate, AHolderThatKeepsFewerLetsTheNextIn) {
    leave_room(12);
    DescriptorUse starting(gate_, 10);
    Holder next(gate_, 6);
    EXPECT_FALSE(next.admitted_within(200ms));
    starting.keep(5);
    EXPECT_TRUE(next.admitted_within(2s));
}

TEST_F(DescriptorGate, AHolderAloneGetsInWhateverItNeeds) {
    leave_room(12);
    Holder alone(gate_, 1000);
    EXPECT_TRUE(alone.admitted_within(2s)) << "then the limit itself refuses what does not fit";
}

TEST_F(DescriptorGate, AwaitingAReleaseEndsWithTheReleaseOrAtOnceWithNoOtherHolder) {
    const DescriptorUse mine(gate_);
    EXPECT_FALSE(gate_.await_release(gate_.releases())) << "nobody else to wait for";

    auto other = std::make_unique<Holder>(gate_, 1);
    ASSERT_TRUE(other->admitted_within(2s));
    const std::uint64_t seen = gate_.releases();
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        other.reset();
    });
    EXPECT_TRUE(gate_.await_release(seen));
    releaser.join();
}

// Runs `work` on a thread of its own; done_within() tells whether it has returned.
class Worker {
  public:
    explicit Worker(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              done_ = true;
          }) {}
    ~Worker() { thread_.join(); }
    bool done_within(std::chrono::milliseconds wait) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return done_;
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What a check does with files while other checks' runs hold the descriptors: written at the
// gate and removed at it, each waits for room and goes once there is.
TEST_F(DescriptorGate, AFileWrittenOrAHomeRemovedAtTheGateWaitsForRoom) {
    auto scratch = intake::tempdir::TempDir::create();
    ASSERT_TRUE(scratch) << scratch.error().debug();
    auto home = intake::tempdir::TempDir::create_in(scratch.value().path(), gate_);
    ASSERT_TRUE(home) << home.error().debug();
    const std::filesystem::path home_path = home.value().path();
    const std::filesystem::path file = scratch.value().path() / "written";
    leave_room(12);
    // More than there is room for: alone, it gets in, and nothing fits beside it.
    Holder run(gate_, 1000);
    ASSERT_TRUE(run.admitted_within(2s));

    Worker writer([&] { EXPECT_TRUE(intake::files::write_file(file, "body", gate_)); });
    Worker remover([&] { EXPECT_TRUE(home.value().remove()); });
    EXPECT_FALSE(writer.done_within(200ms)) << "a run holds them all";
    EXPECT_FALSE(remover.done_within(0ms));
    EXPECT_TRUE(std::filesystem::exists(home_path));

    run.release();
    EXPECT_TRUE(writer.done_within(2s));
    EXPECT_TRUE(remover.done_within(2s));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(home_path));
}

// A test's gate beside the process's: each counts only the holders given to it.
TEST_F(DescriptorGate, AnotherGateCountsOnlyItsOwnHolders) {
    leave_room(12);
    Holder outer(gate_, 10);
    ASSERT_TRUE(outer.admitted_within(2s));
    intake::this_process::DescriptorGate other;
    {
        Holder beside(other, 10);
        EXPECT_TRUE(beside.admitted_within(2s)) << "the first gate's holder is not counted here";
        beside.release();
    }
    const DescriptorsAlone alone(other);
    EXPECT_TRUE(alone.alone());
    Holder after(gate_, 10);
    EXPECT_FALSE(after.admitted_within(200ms)) << "the first gate is still full";
    outer.release();
    EXPECT_TRUE(after.admitted_within(2s));
}

}  // namespace
