// run_main() with standard output a pipe nobody reads: the run ends with the failure status
// instead of being killed by SIGPIPE, and says why; so does a report that meets a full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace broken_pipe {

void passes() {}

struct Ended {
    int status = 0;
    std::string err;
};

// run_main() in a child whose standard output is `report`.
Ended run_main_writing_to(int report) {
    int diagnostics[2];
    if (::pipe(diagnostics) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    std::fflush(nullptr);  // the child must not write our pending output
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(report, STDOUT_FILENO);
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
    ::close(diagnostics[1]);
    Ended ended;
    char buffer[256];
    for (ssize_t got; child != -1 && (got = ::read(diagnostics[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        ended.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(diagnostics[0]);
    EXPECT_NE(child, -1) << "fork failed";
    pid_t waited;
    do {
        waited = ::waitpid(child, &ended.status, 0);
    } while (waited == -1 && errno == EINTR);
    EXPECT_EQ(waited, child);
    return ended;
}

TEST(BrokenPipe, ClosedStandardOutputGivesFailureStatusNotASignalAndSaysWhy) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // no reader: every write fails
    const Ended ended = run_main_writing_to(ends[1]);
    ::close(ends[1]);
    ASSERT_FALSE(WIFSIGNALED(ended.status)) << "killed by signal " << WTERMSIG(ended.status);
    ASSERT_TRUE(WIFEXITED(ended.status));
    EXPECT_EQ(WEXITSTATUS(ended.status), kExitFailure);
    EXPECT_EQ(ended.err,
              "checks: error: the report could not be written to standard output: the reader "
              "closed the pipe (Broken pipe)\n");
}

TEST(BrokenPipe, AReportThatCannotBeWrittenOtherwiseGivesTheSystemsError) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    const Ended ended = run_main_writing_to(full);
    ::close(full);
    ASSERT_TRUE(WIFEXITED(ended.status));
    EXPECT_EQ(WEXITSTATUS(ended.status), kExitFailure);
    EXPECT_EQ(ended.err,
              "checks: error: the report could not be written to standard output: No space left "
              "on device\n");
}

}  // namespace broken_pipe
}  // namespace intake::runner::testing
