// process::run() on POSIX: signals, process groups, the environment, PATH and descriptors; what
// a started child must find, and what a run must leave.

#include "process/command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/this_process/environment.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/scoped_variable.hpp"

namespace intake::process {
namespace posix_runs {

using std::chrono::milliseconds;
using test_support::dies_soon;
using test_support::no_child_left;
using testing::child_command;
using testing::run_ok;
using testing::RunBuilder;
using testing::RunOutcome;
using testing::split_at_nul;

constexpr milliseconds kGuard(5000);

std::set<int> open_fds_of_this_process() {
    std::set<int> fds;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(directory))
            fds.insert(fd);
    }
    ::closedir(directory);
    return fds;
}

TEST(SupervisedRunTest, DeathBySignalIsReported) {
    struct Case {
        int signal;
        const char* debug;
    };
    for (const Case& c :
         std::vector<Case>{{SIGTERM, "ExitStatus(ExitStatus(signal: 15 (SIGTERM)))"},
                           {SIGKILL, "ExitStatus(ExitStatus(signal: 9 (SIGKILL)))"},
                           {SIGSEGV, "ExitStatus(ExitStatus(signal: 11 (SIGSEGV)))"}}) {
        const RunOutcome outcome =
            run_ok(child_command("raise").arg(std::to_string(c.signal)).time_limit(kGuard));
        EXPECT_EQ(outcome.status.signal(), c.signal);
        EXPECT_EQ(outcome.status.code(), std::nullopt);
        EXPECT_FALSE(outcome.status.success());
        EXPECT_EQ(outcome.status.debug(), c.debug);
    }
}

TEST(CommandRunPosixTest, SignalNamesInTheDebugForm) {
    EXPECT_EQ(ExitStatus::signaled(SIGABRT).debug(), "ExitStatus(ExitStatus(signal: 6 (SIGABRT)))");
    EXPECT_EQ(ExitStatus::signaled(SIGPIPE).debug(),
              "ExitStatus(ExitStatus(signal: 13 (SIGPIPE)))");
    EXPECT_EQ(ExitStatus::signaled(SIGBUS).debug(),
              "ExitStatus(ExitStatus(signal: " + std::to_string(SIGBUS) + " (SIGBUS)))");
    EXPECT_EQ(ExitStatus::signaled(77).debug(), "ExitStatus(ExitStatus(signal: 77))");
}

TEST(SupervisedRunTest, TheChildStartsWithDefaultSignalsInAGroupOfItsOwn) {
    // The calling thread blocks signals and the process ignores some; the child must see neither.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_int {};
    struct sigaction previous_pipe {};
    ASSERT_EQ(sigaction(SIGINT, &ignore, &previous_int), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);

    const Result<RunOutcome> outcome = child_command("signal-state").time_limit(kGuard).run();

    sigaction(SIGPIPE, &previous_pipe, nullptr);
    sigaction(SIGINT, &previous_int, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().debug();
    std::istringstream report(outcome.value().stdout_bytes);
    std::string label;
    std::string blocked_bits;
    std::string ignored_bits;
    std::string leader;
    report >> label >> blocked_bits >> label >> ignored_bits >> leader;
    EXPECT_EQ(std::stoull(blocked_bits, nullptr, 16), 0u) << outcome.value().stdout_bytes;
    // glibc's posix_spawn leaves its two internal signals (32 and 33, below SIGRTMIN) ignored;
    // no program can use them, so only the signals a program may use are checked.
    const unsigned long long ignored = std::stoull(ignored_bits, nullptr, 16);
    for (int signal = 1; signal <= 64; ++signal) {
        if (signal > 31 && signal < SIGRTMIN)
            continue;
        EXPECT_EQ((ignored >> (signal - 1)) & 1u, 0u) << "signal " << signal << " is ignored";
    }
    EXPECT_EQ(leader, "leader");
}

sigset_t current_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

TEST(CommandRunPosixTest, AnUnreadInputEndsNeitherTheRunNorTheProcess) {
    const std::string text(4 * 1024 * 1024, 'x');
    for (const bool blocked_before : {false, true}) {
        SCOPED_TRACE(blocked_before ? "SIGPIPE blocked by the caller" : "SIGPIPE unblocked");
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t original;
        pthread_sigmask(blocked_before ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, &original);
        const sigset_t before = current_mask();

        for (int i = 0; i < 5; ++i) {
            const RunOutcome outcome =
                run_ok(child_command("exit").arg("0").stdin_text(text).time_limit(kGuard));
            EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
        }

        const sigset_t after = current_mask();
        EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
        // Caught, not ignored: the programs started get the default back.
        struct sigaction disposition {};
        sigaction(SIGPIPE, nullptr, &disposition);
        EXPECT_NE(disposition.sa_handler, SIG_DFL);
        EXPECT_NE(disposition.sa_handler, SIG_IGN);
        pthread_sigmask(SIG_SETMASK, &original, nullptr);
    }
}

TEST(CommandRunPosixTest, AnOverrideReplacesTheInheritedValueOnce) {
    const test_support::ScopedVariable inherited("INTAKE_PROCESS_TEST_VAR", "inherited");
    const RunOutcome outcome = run_ok(child_command("env-entries")
                                          .arg("INTAKE_PROCESS_TEST_VAR")
                                          .env("INTAKE_PROCESS_TEST_VAR", "override")
                                          .time_limit(kGuard));
    EXPECT_EQ(split_at_nul(outcome.stdout_bytes),
              std::vector<std::string>{"INTAKE_PROCESS_TEST_VAR=override"});
}

TEST(CommandRunPosixTest, OverridesMatchNamesExactly) {
    const test_support::ScopedVariable inherited("INTAKE_PROCESS_TEST_VAR", "inherited");
    const RunBuilder base = child_command("env-entries")
                                .env("intake_process_test_var", "lower")
                                .env("INTAKE_PROCESS_TEST_VAR", "first")
                                .env("INTAKE_PROCESS_TEST_VAR", "last")
                                .time_limit(kGuard);
    EXPECT_EQ(split_at_nul(run_ok(RunBuilder(base).arg("INTAKE_PROCESS_TEST_VAR")).stdout_bytes),
              std::vector<std::string>{"INTAKE_PROCESS_TEST_VAR=last"});
    EXPECT_EQ(split_at_nul(run_ok(RunBuilder(base).arg("intake_process_test_var")).stdout_bytes),
              std::vector<std::string>{"intake_process_test_var=lower"});
}

TEST(CommandRunPosixTest, TheEnvironmentKeepsItsOrderWithNewVariablesAppended) {
    const test_support::ScopedVariable inherited("INTAKE_PROCESS_TEST_VAR", "inherited");
    std::vector<std::string> expected;
    for (const auto& [name, value] : this_process::environment_snapshot()) {
        expected.push_back(name + "=" + (name == "INTAKE_PROCESS_TEST_VAR" ? "replaced" : value));
    }
    expected.push_back("INTAKE_PROCESS_TEST_NEW_B=b");
    expected.push_back("INTAKE_PROCESS_TEST_NEW_A=a");
    const RunOutcome outcome = run_ok(child_command("environ")
                                          .env("INTAKE_PROCESS_TEST_NEW_B", "b")
                                          .env("INTAKE_PROCESS_TEST_VAR", "replaced")
                                          .env("INTAKE_PROCESS_TEST_NEW_A", "a")
                                          .time_limit(kGuard));
    EXPECT_EQ(split_at_nul(outcome.stdout_bytes), expected);
}

TEST(CommandRunPosixTest, ANameWithoutSlashIsSearchedInTheChildsPath) {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    ASSERT_TRUE(temp) << temp.error().debug();
    const std::filesystem::path root = temp.value().path();
    const std::filesystem::path not_runnable = root / "not-runnable";
    const std::filesystem::path runnable = root / "runnable";
    const std::filesystem::path directory_named_so = root / "directory";
    std::filesystem::create_directories(not_runnable);
    std::filesystem::create_directories(runnable);
    std::filesystem::create_directories(directory_named_so / "intake-test-tool");
    std::ofstream(not_runnable / "intake-test-tool") << "#!/bin/sh\nexit 3\n";
    ::chmod((not_runnable / "intake-test-tool").c_str(), 0644);
    std::filesystem::create_symlink(INTAKE_TEST_CHILD, runnable / "intake-test-tool");

    // Entries that cannot be run are passed over, as a shell does.
    const std::string path =
        directory_named_so.string() + ":" + not_runnable.string() + ":" + runnable.string();
    const RunOutcome outcome = run_ok(
        RunBuilder("intake-test-tool").arg("exit").arg("7").env("PATH", path).time_limit(kGuard));
    EXPECT_EQ(outcome.status.code(), 7u);

    // Found only where it cannot be run: permission denied, not "not found".
    const Result<RunOutcome> denied =
        RunBuilder("intake-test-tool").env("PATH", not_runnable.string()).time_limit(kGuard).run();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().os_code(), EACCES) << denied.error().debug();
    EXPECT_EQ(denied.error().kind(), ErrorKind::PermissionDenied);
}

TEST(SupervisedRunTest, NoDescriptorOrChildIsLeftBehind) {
    // The first run makes the supervisor's in-memory image, which stays open for good.
    EXPECT_TRUE(run_ok(child_command("exit").arg("0").time_limit(kGuard)).status.success());
    const std::set<int> before = open_fds_of_this_process();
    const std::string text(256 * 1024, 'y');
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(run_ok(child_command("cat-stdin").stdin_text(text).time_limit(kGuard))
                        .status.success());
        EXPECT_TRUE(run_ok(child_command("exit").arg("0").stdin_text(text).time_limit(kGuard))
                        .status.success());
        EXPECT_FALSE(RunBuilder("/nonexistent-intake-directory/tool").run());
        EXPECT_FALSE(RunBuilder("intake-no-such-tool-on-the-path-3f9c").run());
    }
    EXPECT_FALSE(child_command("sleep").time_limit(milliseconds(100)).run());
    EXPECT_EQ(open_fds_of_this_process(), before);
    EXPECT_TRUE(no_child_left());
}

TEST(SupervisedRunTest, TheFirstRunOfAProcessWithOnlyItsStandardStreamsOpenStarts) {
    // Its supervisor's image and sockets then come from the descriptors the supervisor's start
    // moves them onto, and none may overwrite another.
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(posix_spawn_file_actions_addclosefrom_np(&actions, 3), 0);
    const char* const argv[] = {INTAKE_TEST_LONE_RUN, INTAKE_TEST_CHILD, "exit", "7", nullptr};
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, INTAKE_TEST_LONE_RUN, &actions, nullptr,
                                      const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(started, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7) << "100: the run failed, as its standard error says";
}

TEST(SupervisedRunTest, ConcurrentRunsNeverShareTheirPipesAndPassOnlyTheStandardStreams) {
    // Inheritable, as a CI runner's log pipe may be: it must not reach the child all the same.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    // One process for all the runs, as the suite has.
    testing::TestProcess process;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // An inherited stdin write end of another run would keep cat waiting: the
                // guard then turns that hang into a failure.
                const std::string text = "thread " + std::to_string(t) + " round " +
                                         std::to_string(round) + std::string(70000, '.');
                const Result<RunOutcome> echoed = child_command("cat-stdin")
                                                      .stdin_text(text)
                                                      .time_limit(milliseconds(2000))
                                                      .run(process);
                if (!echoed || echoed.value().stdout_bytes != text)
                    ++failures;

                const Result<RunOutcome> listed =
                    child_command("open-fds").time_limit(milliseconds(2000)).run(process);
                if (!listed) {
                    ++failures;
                    continue;
                }
                std::istringstream lines(listed.value().stdout_bytes);
                std::string line;
                while (std::getline(lines, line)) {
                    const int fd = std::stoi(line);
                    if (fd > 2) {
                        ADD_FAILURE() << "the child holds " << line;
                        ++failures;
                    }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ::close(inherited);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(no_child_left());
}

TEST(SupervisedRunTest, ASupervisorItsToolStopsIsContinuedEveryTime) {
    // The tool is its supervisor's child: stopped, the supervisor would never report the tool's
    // end, and only the guard would end the run.
    const RunOutcome outcome =
        run_ok(RunBuilder("/bin/sh")
                   .arg("-c")
                   .arg("for i in 1 2 3; do kill -STOP $PPID; sleep 0.01; done; echo ended")
                   .time_limit(kGuard));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug() << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes, "ended\n");
}

TEST(SupervisedRunTest, AProcessThatLeftTheSessionDiesWithTheRun) {
    // Its own session and process group, no stream of the run: only the tree's owner finds it.
    const RunOutcome outcome =
        run_ok(RunBuilder("/bin/sh")
                   .arg("-c")
                   .arg("setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!")
                   .time_limit(kGuard));
    ASSERT_TRUE(outcome.status.success()) << outcome.stderr_bytes;
    const long escapee = std::stol(outcome.stdout_bytes);
    EXPECT_TRUE(dies_soon(escapee, std::chrono::seconds(5))) << escapee << " still runs";
}

TEST(SupervisedRunTest, AFileThatCannotStartGivesTheSystemsOwnAnswer) {
    const tempdir::TempDir dir = tempdir::TempDir::create().value();
    const std::filesystem::path not_a_program = dir.path() / "not-a-program";
    std::ofstream(not_a_program) << "\x7f"
                                 << "no interpreter line, no known format\n";
    std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
    const std::filesystem::path not_executable = dir.path() / "not-executable";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        int error;
    };
    for (const Case& c : {Case{not_a_program, ENOEXEC}, Case{not_executable, EACCES},
                          Case{dir.path() / "missing", ENOENT}}) {
        SCOPED_TRACE(c.program.string());
        const Result<RunOutcome> outcome = RunBuilder(c.program.string()).run();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().os_code(), c.error) << outcome.error().debug();
    }
    EXPECT_TRUE(no_child_left());
}

TEST(ProgramDisplayName, IsTheFileNameOfTheProgram) {
    EXPECT_EQ(program_display_name("/opt/tools/bin/jex"), "jex");
    EXPECT_EQ(program_display_name("jex"), "jex");
    EXPECT_EQ(program_display_name("./jex.exe"), "jex.exe");
    EXPECT_EQ(program_display_name("/opt/tools/"), "the program");
    EXPECT_EQ(program_display_name(""), "the program");
}

TEST(HeldOpenPastLimit, SaysHowTheProgramEnded) {
    EXPECT_EQ(held_open_past_limit("jex", ExitStatus::signaled(SIGSEGV), "output",
                                   std::chrono::seconds(60))
                  .debug(),
              "Custom { kind: TimedOut, error: \"jex was ended by signal 11 (SIGSEGV), but a "
              "process it started still held its output open after 60 s, so everything jex "
              "started was killed\" }");
}

}  // namespace posix_runs
}  // namespace intake::process
