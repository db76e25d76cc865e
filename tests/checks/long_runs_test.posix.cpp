// The suite as a user meets it from a shell: an interrupt while a check is named as running
// long, and a report piped into `head -1`.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/checks/started_suite.posix.hpp"
#include "tests/support/file_bytes.hpp"

namespace long_runs_posix {

namespace fs = std::filesystem;
using suite_e2e::Ended;
using suite_e2e::kCheckNames;

class LongRunsFromAShell : public suite_e2e::StartedSuite {
  protected:
    // Waits (up to a long bound) until the human report holds `text`.
    bool wait_for_report(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(out_file()) &&
                test_support::read_file_bytes(out_file()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(LongRunsFromAShell, AnInterruptEndsChecksThatWereNamedAsRunningLong) {
    start({.args = {"--threads", "3"},
           .env = {{"FAKE_JEX_HANG", "1"}, {"INTAKE_RUN_TIMEOUT", "600"}}});
    ASSERT_TRUE(wait_for_tools(3));
    ASSERT_TRUE(wait_for_report("still running: stdin_body_accepted (")) << "never named";
    send(SIGINT);
    const Ended ended = wait_for_end();
    EXPECT_EQ(ended.exit_code, 101) << ended.out << ended.err;
    for (const char* check : kCheckNames) {
        EXPECT_NE(ended.out.find(std::string("\ncheck ") + check + " ... FAILED"),
                  std::string::npos)
            << check << "\n"
            << ended.out;
    }
    EXPECT_NE(ended.out.find("\nthe run was interrupted by SIGINT\n"), std::string::npos)
        << ended.out;
    // Nothing is named once the interrupt came.
    const std::string after = ended.out.substr(ended.out.find("\ncheck "));
    EXPECT_EQ(after.find("still running"), std::string::npos) << ended.out;
    expect_nothing_left();
}

// As `intake-checks | head -1`: the reader takes the first line and goes; the next line of the
// report cannot be written, and the error says why.
TEST_F(LongRunsFromAShell, AReaderThatClosesThePipeIsNamedAsTheCause) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The first check's line comes long after the header, which the reader takes.
    start({.args = {"--threads", "1"},
           .env = {{"FAKE_JEX_MESSAGE_FILE_DELAY_MS", "3000"}},
           .stdout_descriptor = report[1]});
    ::close(report[1]);
    std::string first;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        first += c;
    ::close(report[0]);
    const Ended ended = wait_for_end();
    EXPECT_TRUE(first.starts_with("running 3 checks")) << first;
    EXPECT_EQ(ended.signal, 0) << "a broken pipe must not end the suite";
    EXPECT_EQ(ended.exit_code, 101);
    EXPECT_EQ(ended.err,
              "intake-checks: error: the report could not be written to standard output: the "
              "reader closed the pipe (Broken pipe)\n");
    expect_nothing_left();
}

}  // namespace long_runs_posix
