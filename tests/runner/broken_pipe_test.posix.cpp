// run_main() with standard output a pipe nobody reads: the run ends with the failure status
// instead of being killed by SIGPIPE.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace {

void passes() {}

TEST(BrokenPipe, ClosedStandardOutputGivesFailureStatusNotASignal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // no reader: every write fails

    std::fflush(nullptr);  // the child must not write our pending output
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        static const CheckEntry table[] = {make_entry("a_check", check_wrapper<passes>)};
        char program[] = "checks";
        char threads[] = "--threads=1";
        char* argv[] = {program, threads, nullptr};
        const int code = run_main(table, 2, argv);
        std::_Exit(code);
    }
    ::close(ends[1]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited == -1 && errno == EINTR);
    ASSERT_EQ(waited, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
}

}  // namespace
}  // namespace intake::runner::testing
