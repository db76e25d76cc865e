// The listing of a process's children that the suite's sweep relies on: through the kernel's
// children files, and through every /proc/<pid>/stat where those are missing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "process/children.linux.hpp"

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
    static pid_t listed[children::kMaxListed];
    int count = 0;
    const bool by_task_files = children::list_from_children_files(::getpid(), listed, count);
    const std::set<pid_t> from_task_files = as_set(listed, count);
    count = 0;
    ASSERT_TRUE(children::list_from_stat_files(::getpid(), listed, count));
    const std::set<pid_t> from_stat_files = as_set(listed, count);
    count = 0;
    ASSERT_TRUE(children::list(::getpid(), listed, count));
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

TEST(ChildrenListing, NumbersEndAtTheFirstNonDigit) {
    const char text[] = "4242 7";
    EXPECT_EQ(children::number_at(text, text + 6), 4242);
    EXPECT_EQ(children::number_at(text + 4, text + 6), -1);
    EXPECT_EQ(children::number_at(text + 5, text + 6), 7);
}

}  // namespace
}  // namespace intake::process
