// The listing of a process's children that the suite's sweep relies on: through the kernel's
// children files, and through every /proc/<pid>/stat where those are missing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "process/children.linux.h"

// Each way of list_children() on its own, as it takes them (children.linux.c).
extern "C" int list_children_from_task_files(pid_t parent, pid_t* out, int capacity, int* count);
extern "C" int list_children_from_stat_files(pid_t parent, pid_t* out, int capacity, int* count);

namespace intake::process {
namespace {

std::set<pid_t> as_set(const pid_t* pids, int count) {
    return std::set<pid_t>(pids, pids + count);
}

TEST(ChildrenListing, BothWaysFindEveryChildAndNothingElse) {
    std::set<pid_t> started;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        started.insert(pid);
    }
    constexpr int kMostListed = 4096;
    static pid_t listed[kMostListed];
    int count = 0;
    const bool by_task_files =
        list_children_from_task_files(::getpid(), listed, kMostListed, &count) != 0;
    const std::set<pid_t> from_task_files = as_set(listed, count);
    count = 0;
    ASSERT_TRUE(list_children_from_stat_files(::getpid(), listed, kMostListed, &count));
    const std::set<pid_t> from_stat_files = as_set(listed, count);
    count = 0;
    ASSERT_TRUE(list_children(::getpid(), listed, kMostListed, &count));
    const std::set<pid_t> chosen = as_set(listed, count);

    for (const pid_t pid : started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(from_stat_files, started);
    EXPECT_EQ(chosen, started);
    if (by_task_files) {
        EXPECT_EQ(from_task_files, started);
    }
}

}  // namespace
}  // namespace intake::process
