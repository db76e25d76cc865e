// The suite started and stopped the way a terminal, a CI runner or a careless parent does it:
// SIGHUP and SIGQUIT while tools hang, interrupts in quick succession, SIGCHLD ignored from the
// start, standard descriptors closed from the start, a relative INTAKE_BIN_jex with another jex
// on PATH. Whatever happens, no tool may be left running and no isolated home left behind.
//
// The suite is started here with fork and exec, so that the child can be given what a parent
// may leave it: a signal ignored, a descriptor closed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/suite_e2e.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/process_probe.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using suite_e2e::JsonObject;
using suite_e2e::kCheckNames;
using suite_e2e::kFakeJex;
using suite_e2e::kSuite;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the parent leaves the suite with.
struct Start {
    std::vector<std::string> args{};
    std::map<std::string, std::string> env{};
    std::set<int> closed_descriptors{};  // of 0, 1 and 2
    bool child_exits_ignored = false;    // SIGCHLD set to SIG_IGN, as some wrappers leave it
    int stdout_descriptor = -1;          // instead of a file the test reads afterwards
    std::string working_directory{};     // empty: the test's own
};

struct Ended : suite_e2e::SuiteRun {
    int signal = 0;  // set when a signal ended the suite; exit_code then stays -1
};

class SuiteSignals : public suite_e2e::SuiteEndToEnd {
  protected:
    void SetUp() override {
        SuiteEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        pids = scratch() / "pids";
        fs::create_directories(pids);
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    void start(Start how) {
        how.env["TMPDIR"] = temp_base.string();
        how.env.emplace("INTAKE_BIN_jex", kFakeJex);
        how.env.emplace("FAKE_JEX_PIDS", pids.string());
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!how.env.count(text.substr(0, text.find('='))))
                entries.push_back(text);
        }
        for (const auto& [name, value] : how.env) {
            if (value != kUnset)
                entries.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = {kSuite};
        words.insert(words.end(), how.args.begin(), how.args.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string out = out_file().string();
        const std::string err = err_file().string();

        pid_ = ::fork();
        ASSERT_GE(pid_, 0) << "fork failed";
        if (pid_ == 0) {
            // Only async-signal-safe calls from here on.
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            for (const int signal : kHandledSignals)
                ::sigaction(signal, &action, nullptr);
            action.sa_handler = how.child_exits_ignored ? SIG_IGN : SIG_DFL;
            ::sigaction(SIGCHLD, &action, nullptr);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in_fd = ::open("/dev/null", O_RDONLY);
            const int out_fd = how.stdout_descriptor >= 0
                                   ? how.stdout_descriptor
                                   : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
                ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
                ::_exit(126);
            for (const int fd : {in_fd, out_fd, err_fd}) {
                if (fd > 2)
                    ::close(fd);
            }
            for (const int fd : how.closed_descriptors)
                ::close(fd);
            if (!how.working_directory.empty() && ::chdir(how.working_directory.c_str()) != 0)
                ::_exit(125);
            ::execve(kSuite, argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // The recorded processes of the fake tool whose file names start with `kind`.
    std::vector<long> recorded(const std::string& kind) const {
        std::vector<long> found;
        for (const auto& entry : fs::directory_iterator(pids)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(kind + "-"))
                found.push_back(std::stol(name.substr(kind.size() + 1)));
        }
        return found;
    }

    bool wait_for_tools(std::size_t count) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorded("tool").size() < count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void send(int signal) const { ::kill(pid_, signal); }

    // Waits until no signal is pending for the suite, so that the next one sent is not merged
    // into one that was not yet delivered.
    void wait_until_delivered() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            bool pending = false;
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
                    pending = pending || line.find_first_not_of("0\t ", 7) != std::string::npos;
            }
            if (!pending)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "a signal stayed pending";
    }

    // Waits for the suite to end (killing it after 30 s) and reads what it wrote.
    Ended wait_for_end() {
        Ended ended;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (true) {
            const pid_t result = ::waitpid(pid_, &status, WNOHANG);
            if (result == pid_)
                break;
            if (result < 0 && errno != EINTR) {
                ADD_FAILURE() << "waitpid failed";
                return ended;
            }
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the suite did not end";
                return ended;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = 0;
        if (WIFEXITED(status))
            ended.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            ended.signal = WTERMSIG(status);
        ended.out = test_support::read_file_bytes(out_file());
        ended.err = test_support::read_file_bytes(err_file());
        ended.lines = suite_e2e::read_report(ended.out);
        return ended;
    }

    // No process the fake tool recorded still runs, and no home is left.
    void expect_nothing_left() const {
        for (const std::string kind : {"tool", "descendant"}) {
            for (const long pid : recorded(kind)) {
                EXPECT_TRUE(test_support::dies_soon(pid, std::chrono::seconds(5)))
                    << kind << " " << pid << " still runs";
            }
        }
        EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    }

    // Three checks, each with a tool that hangs and a descendant holding its output.
    void start_three_hanging_tools() {
        start(
            {.args = {"--format", "json", "--threads", "3"},
             .env = {
                 {"FAKE_JEX_HANG", "1"}, {"FAKE_JEX_LINGER", "1"}, {"INTAKE_RUN_TIMEOUT", "600"}}});
        ASSERT_TRUE(wait_for_tools(3)) << "the three tools did not start";
    }

    fs::path out_file() const { return scratch() / "out"; }
    fs::path err_file() const { return scratch() / "err"; }

    static constexpr const char* kUnset = "\x01unset";
    fs::path pids;

  private:
    pid_t pid_ = 0;
};

std::string interrupted_message(const std::string& signal) {
    return "spawn jex: Custom { kind: Interrupted, error: \"the run was interrupted by " + signal +
           "; fake_jex and everything it started were killed\" }";
}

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
            EXPECT_EQ(field(line, "message"), interrupted_message(name)) << check;
        }
        ASSERT_FALSE(ended.lines.empty());
        EXPECT_EQ(ended.lines.back(),
                  (JsonObject{
                      {"passed", "0"}, {"failed", "3"}, {"not_run", "0"}, {"interrupted", name}}));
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

TEST_F(SuiteSignals, ASecondInterruptEndsASuiteWhoseReportIsNotRead) {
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
            EXPECT_EQ(ended.lines.back(), (JsonObject{{"passed", "3"}, {"failed", "0"}}))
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
