// The built suite against tools that try to outlive, outwit or wedge it: each row a small shell
// script standing in for jex. Whatever a tool does to its process group, its session or its
// supervisor, the suite must say only what it did, end within the time limit, and leave no
// process of the tool running and no home behind.
//
// The suite is started here with posix_spawn rather than through Command: a run through Command
// would itself kill whatever the suite left behind and hide it. It starts holding an extra
// descriptor, as a CI runner's log pipe would be, which must not reach the tools.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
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
using suite_e2e::kSuite;

// The descriptor the suite is started holding.
constexpr int kInheritedFd = 7;

// Shell functions every fake tool starts with. `record KIND PID` leaves a file naming a process
// for the test to watch; `contract` answers as jex should: refuses the mangled body, else
// schedules the body.
constexpr const char* kPrelude = R"(#!/bin/sh
record() { : > "$HOSTILE_PIDS/$1-$2"; }
record tool $$
contract() {
  case "$*" in *gsd-plan-phase*) echo "NEW-ALARM-INVALID: MSYS-mangled body" >&2; exit 2;; esac
  cat > /dev/null
  echo "NEW-ALARM-SCHEDULED" >&2
  exit 0
}
)";

struct Row {
    const char* name;
    const char* script;  // after the prelude
    // "" when every check passes; else every check's message.
    std::string message;
};

// What a tool that killed its supervisor gets: the run ends at once, and everything the tool
// started is killed by the suite.
const std::string kSupervisorKilled =
    "spawn jex: Custom { kind: Other, error: \"the run's supervisor ended with "
    "ExitStatus(ExitStatus(signal: 9 (SIGKILL)))\" } stdout= stderr=";

std::string timed_out(const std::string& stderr_text) {
    return "spawn jex: Custom { kind: TimedOut, error: \"the run exceeded 1 s and was killed\" } "
           "stdout= stderr=" +
           stderr_text;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"a setsid escapee holding the output",
         R"(setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' &
echo started >&2
exit 0
)",
         "spawn jex: Custom { kind: TimedOut, error: \"jex exited with code 0, but a process it "
         "started still held its output open after 1 s, so everything jex started was "
         "killed\" } stdout= stderr=started\n"},
        {"a double fork into a new session, streams closed",
         R"(( setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' </dev/null >/dev/null 2>&1 & )
contract "$@"
)",
         ""},
        {"a descendant moving into a process group of its own, streams closed",
         R"(perl -e 'open(my $f, ">", "$ENV{HOSTILE_PIDS}/escapee-$$"); setpgrp(0, 0); sleep 300' </dev/null >/dev/null 2>&1 &
contract "$@"
)",
         ""},
        {"an escapee that keeps writing into its home",
         R"(( setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; while :; do echo x >> "$HOME/litter"; sleep 0.01; done' </dev/null >/dev/null 2>&1 & )
while [ ! -s "$HOME/litter" ]; do sleep 0.01; done
contract "$@"
)",
         ""},
        {"a tool joining its parent's process group",
         R"(exec perl -e 'setpgrp(0, getpgrp(getppid())) or die "setpgrp: $!"; sleep 300'
)",
         timed_out("")},
        {"a tool that stops itself",
         R"(echo stopping >&2
kill -STOP $$
)",
         timed_out("stopping\n")},
        {"a tool that stops its supervisor half a second into the run",
         R"(sleep 0.5
kill -STOP $PPID
contract "$@"
)",
         ""},
        {"a tool that kills its supervisor as it starts",
         R"(kill -KILL $PPID
exec sleep 300
)",
         kSupervisorKilled},
        {"a tool that kills its supervisor after starting a setsid escapee",
         R"(setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' </dev/null >/dev/null 2>&1 &
until ls "$HOSTILE_PIDS" | grep -q escapee; do sleep 0.01; done
kill -KILL $PPID
exec sleep 300
)",
         kSupervisorKilled},
        {"a grandchild holding the supervisor's channel once the tool killed it",
         R"(perl -e 'open(my $r, ">", "$ENV{HOSTILE_PIDS}/escapee-$$"); close $r; open(my $f, ">", "/proc/$ARGV[0]/fd/3"); sleep 300' $PPID </dev/null >/dev/null 2>&1 &
sleep 0.2
kill -KILL $PPID
exec sleep 300
)",
         kSupervisorKilled},
        {"a grandchild holding the supervisor's channel while the tool exits",
         R"(perl -e 'open(my $r, ">", "$ENV{HOSTILE_PIDS}/escapee-$$"); close $r; open(my $f, ">", "/proc/$ARGV[0]/fd/3"); sleep 300' $PPID </dev/null >/dev/null 2>&1 &
sleep 0.2
contract "$@"
)",
         ""},
        {"a tool ignoring SIGTERM",
         R"(trap '' TERM
echo ignoring >&2
sleep 300 & record sleeper $!
wait
)",
         timed_out("ignoring\n")},
        {"a tool that said why it waits before it was cut off",
         R"(echo "waiting for the lock held by pid 4242" >&2
sleep 300 & record sleeper $!
wait
)",
         timed_out("waiting for the lock held by pid 4242\n")},
    };
    return table;
}

class HostileTools : public suite_e2e::SuiteEndToEnd {
  protected:
    struct Ended {
        pid_t suite = 0;
        int exit_code = -1;
        std::string out;
        std::string err;
        std::vector<JsonObject> lines;
    };

    // Starts the suite with three threads against the script, the time limit and the extra
    // descriptor; 0 when it could not be started.
    pid_t start_suite(const fs::path& tool, const fs::path& pids, const char* limit = "1") {
        std::map<std::string, std::string> env = {{"TMPDIR", temp_base.string()},
                                                  {"INTAKE_BIN_jex", tool.string()},
                                                  {"INTAKE_RUN_TIMEOUT", limit},
                                                  {"HOSTILE_PIDS", pids.string()}};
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
        std::vector<std::string> words = {kSuite, "--format", "json", "--threads", "3"};
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        const int log =
            ::open((scratch() / "ci-log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(log, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_file().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, log, kInheritedFd);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, kSuite, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(log);
        if (error != 0) {
            ADD_FAILURE() << "could not start the suite: " << error;
            return 0;
        }
        return pid;
    }

    fs::path out_file() const { return scratch() / "out"; }
    fs::path err_file() const { return scratch() / "err"; }

    pid_t sigkill_suite_amid_its_runs(const fs::path& pids);

    // Runs the suite as start_suite() does and waits for it; kills it should it not end
    // within a minute.
    Ended run_against(const fs::path& tool, const fs::path& pids) {
        Ended ended;
        const pid_t pid = start_suite(tool, pids);
        if (pid == 0)
            return ended;
        ended.suite = pid;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the suite did not end within a minute";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status))
            ended.exit_code = WEXITSTATUS(status);
        ended.out = test_support::read_file_bytes(out_file());
        ended.err = test_support::read_file_bytes(err_file());
        ended.lines = suite_e2e::read_report(ended.out);
        return ended;
    }
};

// Every process the tool recorded, by the file name "KIND-PID".
std::vector<std::pair<std::string, long>> recorded(const fs::path& pids) {
    std::vector<std::pair<std::string, long>> found;
    for (const auto& entry : fs::directory_iterator(pids)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dash = name.rfind('-');
        if (dash != std::string::npos)
            found.emplace_back(name.substr(0, dash), std::stol(name.substr(dash + 1)));
    }
    return found;
}

TEST_F(HostileTools, NothingAToolStartedOutlivesTheRunOrHidesWhatWasDone) {
    int index = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const fs::path dir = scratch() / ("row" + std::to_string(index++));
        const fs::path pids = dir / "pids";
        fs::create_directories(pids);
        const fs::path tool = dir / "jex";
        test_support::write_file_bytes(tool, std::string(kPrelude) + row.script);
        fs::permissions(tool, fs::perms::owner_all);

        const Ended ended = run_against(tool, pids);

        EXPECT_EQ(ended.exit_code, row.message.empty() ? 0 : 101) << ended.out << ended.err;
        for (const char* name : kCheckNames) {
            JsonObject line;
            for (const auto& object : ended.lines) {
                if (object.count("name") && object.at("name") == name)
                    line = object;
            }
            EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)",
                      row.message.empty() ? "passed" : "failed")
                << name;
            if (!row.message.empty()) {
                EXPECT_EQ(line.count("message") ? line.at("message") : "(missing)", row.message)
                    << name;
            }
        }
        const auto processes = recorded(pids);
        EXPECT_EQ(std::count_if(processes.begin(), processes.end(),
                                [](const auto& p) { return p.first == "tool"; }),
                  3);
        for (const auto& [kind, pid] : processes) {
            EXPECT_TRUE(test_support::dies_soon(pid, std::chrono::seconds(5)))
                << kind << " " << pid << " still runs";
        }
        EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
        for (const auto& entry : fs::directory_iterator(temp_base))
            fs::remove_all(entry.path());
    }
}

// A tool that exited while a process it left held its output open: cut off at the time limit,
// its report gives the exit code the message names, not "none"; a tool that never exited has
// none to give.
TEST_F(HostileTools, TheExitStatusOfAToolWhoseDaemonHeldItsOutputIsTheOneItExitedWith) {
    struct Case {
        const char* name;
        const char* script;  // after the prelude
        std::string ended;   // the message's words on how the tool itself ended, or empty
        std::string exit_status;
    };
    const Case cases[] = {
        {"exit 0, a daemon holding stderr",
         R"(setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' >/dev/null &
exit 0
)",
         "jex exited with code 0, but a process it started still held its output open",
         "exit code 0"},
        {"exit 3, a daemon holding stdout",
         R"(setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' 2>/dev/null &
exit 3
)",
         "jex exited with code 3, but a process it started still held its output open",
         "exit code 3"},
        {"never exits", R"(exec sleep 300
)",
         "", "none"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch() / ("case" + std::to_string(index++));
        const fs::path pids = dir / "pids";
        fs::create_directories(pids);
        const fs::path tool = dir / "jex";
        test_support::write_file_bytes(tool, std::string(kPrelude) + c.script);
        fs::permissions(tool, fs::perms::owner_all);

        const Ended ended = run_against(tool, pids);
        EXPECT_EQ(ended.exit_code, 101);
        for (const auto& line : ended.lines) {
            if (!line.count("name"))
                continue;
            SCOPED_TRACE(line.at("name"));
            const std::string message = line.count("message") ? line.at("message") : "";
            EXPECT_NE(message.find(c.ended.empty() ? "the run exceeded 1 s" : c.ended),
                      std::string::npos)
                << message;
            EXPECT_EQ(line.count("exit_status") ? line.at("exit_status") : "(missing)",
                      c.exit_status);
        }
        for (const auto& [kind, pid] : recorded(pids))
            EXPECT_TRUE(test_support::dies_soon(pid, std::chrono::seconds(5))) << kind << pid;
        EXPECT_TRUE(temp_base_is_empty());
    }
}

// Starts the suite against tools that each leave an escapee and a sleeper, waits until all nine
// processes are there, and kills the suite with SIGKILL; the suite's process id.
pid_t HostileTools::sigkill_suite_amid_its_runs(const fs::path& pids) {
    const fs::path tool = scratch() / "jex";
    test_support::write_file_bytes(tool, std::string(kPrelude) + R"(
( setsid sh -c ': > "$HOSTILE_PIDS/escapee-$$"; exec sleep 300' </dev/null >/dev/null 2>&1 & )
sleep 300 & record sleeper $!
wait
)");
    fs::permissions(tool, fs::perms::owner_all);
    const pid_t suite = start_suite(tool, pids, "600");
    EXPECT_NE(suite, 0);
    if (suite == 0)
        return 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorded(pids).size() < 9 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(suite, SIGKILL);
    int status = 0;
    ::waitpid(suite, &status, 0);
    EXPECT_EQ(recorded(pids).size(), 9u) << "not every tool got as far as its escapee and sleeper";
    return suite;
}

TEST_F(HostileTools, ASuiteKilledBySigkillStillTakesItsToolsDown) {
    const fs::path pids = scratch() / "pids";
    fs::create_directories(pids);
    sigkill_suite_amid_its_runs(pids);
    for (const auto& [kind, pid] : recorded(pids)) {
        EXPECT_TRUE(test_support::dies_soon(pid, std::chrono::seconds(5)))
            << kind << " " << pid << " still runs";
    }
    // Only the homes stay: nothing was left to remove them.
    for (const auto& entry : fs::directory_iterator(temp_base))
        fs::remove_all(entry.path());
}

// Every listing of its descriptors a tool left names only 0 to 2.
void expect_only_standard_streams(const fs::path& pids) {
    int listings = 0;
    for (const auto& entry : fs::directory_iterator(pids)) {
        if (!entry.path().filename().string().starts_with("fds-"))
            continue;
        ++listings;
        std::istringstream fds(test_support::read_file_bytes(entry.path()));
        // 0 to 2, and 3: the directory ls itself opened to list them.
        for (int fd; fds >> fd;)
            EXPECT_LE(fd, 3) << "the tool holds descriptor " << fd;
    }
    EXPECT_EQ(listings, 3);
}

TEST_F(HostileTools, OnlyTheStandardStreamsReachTheTool) {
    const fs::path pids = scratch() / "pids";
    fs::create_directories(pids);
    const fs::path tool = scratch() / "jex";
    test_support::write_file_bytes(
        tool, std::string(kPrelude) + R"(ls /proc/self/fd > "$HOSTILE_PIDS/fds-$$"
contract "$@"
)");
    fs::permissions(tool, fs::perms::owner_all);
    const Ended ended = run_against(tool, pids);
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    expect_only_standard_streams(pids);
}

}  // namespace
