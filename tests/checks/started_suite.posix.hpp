#pragma once

// The built suite started by fork and exec, so that a test can give it what a parent may leave
// it (a signal ignored, a descriptor closed, another current directory), signal it, and see which
// processes of the fake tool are still alive afterwards (FAKE_JEX_PIDS).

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

namespace suite_e2e {
inline constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the parent leaves the suite with.
struct Start {
    std::vector<std::string> args{};
    std::map<std::string, std::string> env{};
    std::set<int> closed_descriptors{};  // of 0, 1 and 2
    bool child_exits_ignored = false;    // SIGCHLD set to SIG_IGN, as some wrappers leave it
    int stdout_descriptor = -1;          // instead of a file the test reads afterwards
    std::string working_directory{};     // empty: the test's own
    std::string suite{};                 // the suite's program; empty: the one built
};

struct Ended : SuiteRun {
    int signal = 0;  // set when a signal ended the suite; exit_code then stays -1

    std::size_t check_lines() const {
        std::size_t count = 0;
        for (const auto& line : lines)
            count += line.count("name");
        return count;
    }
};

class StartedSuite : public SuiteEndToEnd {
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
        std::vector<std::string> words = launcher;
        words.push_back(how.suite.empty() ? std::string(kSuite) : how.suite);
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
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // A program, with its arguments, that the suite is started through (a path); none by default.
    std::vector<std::string> launcher;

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

// The message of a check whose run of the fake tool an interrupt cut short.
inline std::string interrupted_message(const std::string& signal) {
    return "spawn jex: Custom { kind: Interrupted, error: \"the run was interrupted by " + signal +
           "; fake_jex and everything it started were killed\" }";
}

}  // namespace suite_e2e
