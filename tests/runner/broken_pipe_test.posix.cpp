// run_main() with standard output a pipe nobody reads: the run ends with the failure status
// instead of being killed by SIGPIPE.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace {

void passes() {}

TEST(BrokenPipe, ClosedStandardOutputGivesFailureStatusNotASignalAndSaysWhy) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // no reader: every write fails
    int diagnostics[2];
    ASSERT_EQ(::pipe(diagnostics), 0);

    std::fflush(nullptr);  // the child must not write our pending output
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        ::dup2(diagnostics[1], STDERR_FILENO);
        ::close(diagnostics[0]);
        ::close(diagnostics[1]);
        static const CheckEntry table[] = {make_entry("a_check", check_wrapper<passes>)};
        char program[] = "checks";
        char threads[] = "--threads=1";
        char* argv[] = {program, threads, nullptr};
        const int code = run_main(table, 2, argv);
        std::_Exit(code);
    }
    ::close(ends[1]);
    ::close(diagnostics[1]);
    std::string err;
    char buffer[256];
    for (ssize_t got; (got = ::read(diagnostics[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        ASSERT_GT(got, 0);
        err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(diagnostics[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited == -1 && errno == EINTR);
    ASSERT_EQ(waited, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
    EXPECT_EQ(err,
              "checks: error: the report could not be written to standard output: the reader "
              "closed the pipe (Broken pipe)\n");
}

}  // namespace
}  // namespace intake::runner::testing
