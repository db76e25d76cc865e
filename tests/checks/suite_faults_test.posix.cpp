// The suite against a tool that does not play fair, seen from outside as a user sees it: an
// interrupt while tools hang, a tool whose descendant keeps its output open, a home left full
// of read-only entries and links leading out, and command lines that are not text.
//
// The suite is started here with posix_spawn (Command cannot send it a signal); its outputs go
// to files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir/temp_dir.hpp"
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
using test_support::dies_soon;

// How long a killed process may take to be gone.
constexpr std::chrono::seconds kDeathWait(5);

// exit_code stays -1 when the suite did not exit.
struct Ended : suite_e2e::SuiteRun {
    int signal = 0;

    std::size_t check_lines() const {
        std::size_t count = 0;
        for (const auto& line : lines)
            count += line.count("name");
        return count;
    }
};

// The end-to-end fixture's scratch directory and temporary base, with the suite started here
// instead of through Command so that a test can signal it.
class SuiteUnderFaults : public suite_e2e::SuiteEndToEnd {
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

    // Starts the suite against the fake tool with its own temporary directory.
    void start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
        env["TMPDIR"] = temp_base.string();
        env.emplace("INTAKE_BIN_jex", kFakeJex);
        env.emplace("FAKE_JEX_PIDS", pids.string());
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!env.count(text.substr(0, text.find('='))))
                entries.push_back(text);
        }
        for (const auto& [name, value] : env)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = {kSuite};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_file().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &interrupts);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error =
            ::posix_spawn(&pid_, kSuite, &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(error, 0) << "could not start the suite";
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

    // Waits for the suite to end (killing it after 20 s) and reads what it wrote.
    Ended wait_for_end() {
        Ended ended;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

    Ended run(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
        start(args, std::move(env));
        return wait_for_end();
    }

    fs::path out_file() const { return scratch() / "out"; }
    fs::path err_file() const { return scratch() / "err"; }

    fs::path pids;

  private:
    pid_t pid_ = 0;
};

std::string interrupted_message(const char* signal) {
    return std::string(
               "spawn jex: Custom { kind: Interrupted, error: \"the run was interrupted by ") +
           signal + "; fake_jex and everything it started were killed\" }";
}

TEST_F(SuiteUnderFaults, AnInterruptKillsEveryToolRemovesEveryHomeAndFailsTheRun) {
    // Each tool hangs and has started a process that holds its output, so nothing ends on its
    // own before the 600 s limit.
    start({"--format", "json", "--threads", "3"},
          {{"FAKE_JEX_HANG", "1"}, {"FAKE_JEX_LINGER", "1"}, {"INTAKE_RUN_TIMEOUT", "600"}});
    ASSERT_TRUE(wait_for_tools(3)) << "the three tools did not start";
    send(SIGINT);
    const Ended ended = wait_for_end();

    EXPECT_EQ(ended.exit_code, 101) << "signal " << ended.signal << "\n" << ended.err;
    for (const char* name : kCheckNames) {
        const JsonObject line = ended.check(name);
        EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "failed") << name;
        EXPECT_EQ(line.count("message") ? line.at("message") : "(missing)",
                  interrupted_message("SIGINT"))
            << name;
    }
    ASSERT_FALSE(ended.lines.empty());
    EXPECT_EQ(ended.lines.back(),
              (JsonObject{
                  {"passed", "0"}, {"failed", "3"}, {"not_run", "0"}, {"interrupted", "SIGINT"}}));
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    EXPECT_EQ(recorded("tool").size(), 3u);
    EXPECT_EQ(recorded("descendant").size(), 3u);
    for (const std::string kind : {"tool", "descendant"}) {
        for (const long pid : recorded(kind))
            EXPECT_TRUE(dies_soon(pid, kDeathWait)) << kind << " " << pid << " still runs";
    }
}

TEST_F(SuiteUnderFaults, AfterAnInterruptNoFurtherCheckStartsAndTheReportNamesThem) {
    start({"--threads", "1"}, {{"FAKE_JEX_HANG", "1"}, {"INTAKE_RUN_TIMEOUT", "600"}});
    ASSERT_TRUE(wait_for_tools(1)) << "the first tool did not start";
    send(SIGTERM);
    const Ended ended = wait_for_end();

    EXPECT_EQ(ended.exit_code, 101) << "signal " << ended.signal << "\n" << ended.err;
    EXPECT_EQ(recorded("tool").size(), 1u) << "a check started after the interrupt";
    EXPECT_TRUE(std::regex_search(
        ended.out, std::regex("check message_file_body_accepted \\.\\.\\. FAILED "
                              "\\([0-9.]+s\\)\n"
                              "check positional_mangled_body_rejected \\.\\.\\. not run\n"
                              "check stdin_body_accepted \\.\\.\\. not run\n")))
        << ended.out;
    EXPECT_NE(ended.out.find("message:\n" + interrupted_message("SIGTERM") + "\n"),
              std::string::npos)
        << ended.out;
    EXPECT_TRUE(
        ended.out.ends_with("\nthe run was interrupted by SIGTERM; checks not run:\n"
                            "    positional_mangled_body_rejected\n"
                            "    stdin_body_accepted\n"
                            "\nchecks: 0 passed, 1 failed\n"))
        << ended.out;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    for (const long pid : recorded("tool"))
        EXPECT_TRUE(dies_soon(pid, kDeathWait)) << "tool " << pid << " still runs";
}

TEST_F(SuiteUnderFaults, ADescendantHoldingTheOutputIsKilledAtTheLimitAndNamed) {
    const Ended ended =
        run({"--format", "json"}, {{"FAKE_JEX_LINGER", "1"}, {"INTAKE_RUN_TIMEOUT", "1"}});
    EXPECT_EQ(ended.exit_code, 101) << ended.err;
    // The fake exits as the contract asks: 2 for the mangled body, else 0.
    const std::map<std::string, int> codes = {{"message_file_body_accepted", 0},
                                              {"positional_mangled_body_rejected", 2},
                                              {"stdin_body_accepted", 0}};
    for (const auto& [name, code] : codes) {
        const JsonObject line = ended.check(name);
        EXPECT_EQ(line.count("message") ? line.at("message") : "(missing)",
                  "spawn jex: Custom { kind: TimedOut, error: \"fake_jex exited with code " +
                      std::to_string(code) +
                      ", but a process it started still held its output open after 1 s, so "
                      "everything fake_jex started was killed\" }")
            << name;
    }
    EXPECT_EQ(recorded("descendant").size(), 3u);
    for (const long pid : recorded("descendant"))
        EXPECT_TRUE(dies_soon(pid, kDeathWait)) << "descendant " << pid << " still runs";
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
}

TEST_F(SuiteUnderFaults, ReadOnlyLeftoversGoAndLinksOutLeaveTheirTargets) {
    const fs::path outside = scratch() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "canary") << "keep me";
    const Ended ended = run({"--format", "json"}, {{"FAKE_JEX_LITTER", outside.string()}});
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    EXPECT_EQ(ended.check_lines(), 3u) << ended.out;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    EXPECT_EQ(test_support::read_file_bytes(outside / "canary"), "keep me");
}

TEST_F(SuiteUnderFaults, FiltersThatAreNotTextAreRejectedBeforeAnyCheck) {
    const std::vector<std::vector<std::string>> cases = {
        {"\xff"},
        {"stdin", "caf\xc3"},
        {"--skip", "\xed\xa0\x80"},
        {"--exact", "--", "\xc0\xafname"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> with_format = {"--format", "json"};
        with_format.insert(with_format.end(), args.begin(), args.end());
        const Ended ended = run(with_format, {});
        EXPECT_EQ(ended.exit_code, 101);
        EXPECT_EQ(ended.out, "");
        EXPECT_TRUE(ended.err.starts_with("intake-checks: error: ")) << ended.err;
        EXPECT_NE(ended.err.find("is not valid UTF-8 (try --help)\n"), std::string::npos)
            << ended.err;
        EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    }
    EXPECT_TRUE(recorded("tool").empty()) << "a check started";
}

}  // namespace
