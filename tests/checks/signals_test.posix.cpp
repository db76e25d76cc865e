// The suite started and stopped the way a terminal, a CI runner or a careless parent does it:
// SIGHUP and SIGQUIT while tools hang, interrupts in quick succession, SIGCHLD ignored from the
// start, standard descriptors closed from the start, a relative INTAKE_BIN_jex with another jex
// on PATH. Whatever happens, no tool may be left running and no isolated home left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/started_suite.posix.hpp"
#include "tests/support/file_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using suite_e2e::Ended;
using suite_e2e::interrupted_message;
using suite_e2e::JsonObject;
using suite_e2e::kCheckNames;
using suite_e2e::kFakeJex;

class SuiteSignals : public suite_e2e::StartedSuite {};

std::string field(const JsonObject& line, const std::string& key) {
    const auto found = line.find(key);
    return found != line.end() ? found->second : "(missing)";
}

TEST_F(SuiteSignals, HangupAndQuitEndTheRunAsAnInterruptDoes) {
    for (const auto& [signal, name] :
         {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
        SCOPED_TRACE(name);
        fs::remove_all(pids);
        fs::create_directories(pids);
        start_three_hanging_tools();
        send(signal);
        const Ended ended = wait_for_end();

        EXPECT_EQ(ended.exit_code, 101) << "signal " << ended.signal << "\n" << ended.err;
        for (const char* check : kCheckNames) {
            const JsonObject line = ended.check(check);
            EXPECT_EQ(field(line, "outcome"), "failed") << check;
            // What the tool wrote until then follows; how far it got is its own affair.
            EXPECT_TRUE(field(line, "message").starts_with(interrupted_message(name) + " stdout="))
                << check << ": " << field(line, "message");
        }
        ASSERT_FALSE(ended.lines.empty());
        EXPECT_EQ(ended.lines.back(), (JsonObject{{"passed", "0"},
                                                  {"failed", "3"},
                                                  {"not_run", "0"},
                                                  {"interrupted", name},
                                                  {"tool", kFakeJex}}));
        EXPECT_EQ(recorded("descendant").size(), 3u);
        expect_nothing_left();
    }
}

TEST_F(SuiteSignals, InterruptsInQuickSuccessionStillKillEveryToolAndRemoveEveryHome) {
    // A wrapper that forwards Ctrl-C to the suite as the terminal also sends it, or several
    // tools signalling their parent at once.
    const std::vector<std::vector<int>> bursts = {
        {SIGINT, SIGINT},
        {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTERM},
    };
    for (const auto& burst : bursts) {
        SCOPED_TRACE(burst.size());
        fs::remove_all(pids);
        fs::create_directories(pids);
        start_three_hanging_tools();
        for (const int signal : burst) {
            send(signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Ended ended = wait_for_end();

        // The later signals hurry the end: the suite ends by the first of them once every tool
        // is killed and every home removed, unless its orderly end came first (a report with
        // its closing line and status 101).
        const std::set<int> later(burst.begin() + 1, burst.end());
        if (ended.exit_code == -1) {
            EXPECT_TRUE(later.contains(ended.signal)) << "ended by signal " << ended.signal;
        } else {
            EXPECT_EQ(ended.exit_code, 101) << ended.err;
            ASSERT_FALSE(ended.lines.empty()) << ended.out;
            EXPECT_EQ(field(ended.lines.back(), "failed"), "3") << ended.out;
        }
        EXPECT_EQ(ended.err.find("warning"), std::string::npos) << ended.err;
        EXPECT_EQ(recorded("descendant").size(), 3u);
        expect_nothing_left();
    }
}

// Whether the pipe whose read end this is fills up within 20 s.
bool wait_until_full(int read_end) {
    const int capacity = ::fcntl(read_end, F_GETPIPE_SZ);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        int queued = 0;
        if (::ioctl(read_end, FIONREAD, &queued) == 0 && capacity > 0 && queued >= capacity)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(SuiteSignals, ASecondInterruptEndsASuiteWhoseReportIsNotRead) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal handler only at its own safe points; the kernel may hand the
    // second SIGINT to the thread blocked inside fwrite's plain write, where it never runs.
    GTEST_SKIP()
        << "ThreadSanitizer defers handlers of a thread blocked in an uninstrumented write";
#endif
    // Standard output is a pipe nobody reads: the report of what the tools wrote (each message
    // longer than the pipe holds) fills it, and the orderly end blocks there. A second interrupt
    // ends the suite all the same.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    start({.args = {"--format", "json", "--threads", "3"},
           .env = {{"FAKE_JEX_STDERR", std::string(100000, 'x')}, {"FAKE_JEX_EXIT", "1"}},
           .stdout_descriptor = report[1]});
    ::close(report[1]);
    ASSERT_TRUE(wait_for_tools(3));
    // Only a full pipe shows that the report is blocked: interrupted before the tools wrote
    // much, the messages would be short enough to fit and the suite would end on its own.
    ASSERT_TRUE(wait_until_full(report[0])) << "the report never filled its pipe";
    send(SIGINT);
    wait_until_delivered();
    send(SIGINT);
    const Ended ended = wait_for_end();
    ::close(report[0]);
    EXPECT_EQ(ended.signal, SIGINT) << "exit code " << ended.exit_code;
    expect_nothing_left();
}

TEST_F(SuiteSignals, IgnoredChildExitsAtTheStartDoNotHideHowOurJexEnded) {
    start({.args = {"--format", "json"},
           .env = {{"INTAKE_BIN_jex", kUnset}},
           .child_exits_ignored = true});
    const Ended ended = wait_for_end();
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    for (const char* check : kCheckNames)
        EXPECT_EQ(field(ended.check(check), "outcome"), "passed") << check << "\n" << ended.out;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
}

TEST_F(SuiteSignals, ClosedStandardDescriptorsAtTheStartAreNeitherReportNorInterrupt) {
    const std::vector<std::set<int>> cases = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        std::string shown;
        for (const int fd : closed)
            shown += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + shown);
        fs::remove_all(pids);
        fs::create_directories(pids);
        start({.args = {"--format", "json"}, .closed_descriptors = closed});
        const Ended ended = wait_for_end();

        EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
        if (!closed.contains(1)) {
            ASSERT_FALSE(ended.lines.empty()) << ended.out;
            EXPECT_EQ(ended.lines.back(),
                      (JsonObject{{"passed", "3"}, {"failed", "0"}, {"tool", kFakeJex}}))
                << ended.out;
        }
        if (!closed.contains(2)) {
            EXPECT_EQ(ended.err, "");
        }
        EXPECT_EQ(recorded("tool").size(), 3u);
        expect_nothing_left();
    }
}

TEST_F(SuiteSignals, ARelativeToolPathIsTheOneInTheCurrentDirectoryNeverOneOnPath) {
    // Another jex on PATH, which leaves a mark when it is started.
    const fs::path on_path = scratch() / "on-path";
    const fs::path mark = scratch() / "impostor-ran";
    fs::create_directories(on_path);
    test_support::write_file_bytes(on_path / "jex",
                                   "#!/bin/sh\n: > '" + mark.string() + "'\nexit 1\n");
    fs::permissions(on_path / "jex", fs::perms::owner_all);
    const fs::path work = scratch() / "work";
    fs::create_directories(work);
    const std::map<std::string, std::string> env = {{"INTAKE_BIN_jex", "jex"},
                                                    {"PATH", on_path.string() + ":/usr/bin:/bin"}};

    // Nothing named jex here: the message names the absolute path that was examined.
    start({.args = {"--format", "json"}, .env = env, .working_directory = work.string()});
    Ended ended = wait_for_end();
    EXPECT_EQ(ended.exit_code, 101);
    for (const char* check : kCheckNames) {
        EXPECT_EQ(field(ended.check(check), "message"),
                  "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: "
                  "PathError { path: \"" +
                      (work / "jex").string() +
                      "\", err: Error { kind: NotFound, message: \"no such file\" } } }")
            << check;
    }

    // Our fake jex here: it is the one started.
    fs::create_symlink(kFakeJex, work / "jex");
    start({.args = {"--format", "json"}, .env = env, .working_directory = work.string()});
    ended = wait_for_end();
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    EXPECT_EQ(recorded("tool").size(), 3u);
    EXPECT_FALSE(fs::exists(mark)) << "the jex on PATH was started";
    expect_nothing_left();
}

}  // namespace
