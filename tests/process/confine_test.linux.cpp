// A run's confine_to on Linux: what a confined program may still do and what it is refused,
// that it starts as an unconfined one does, and that it never runs unconfined when the
// confinement cannot be had. Needs Landlock; skipped, naming why, where the kernel lacks it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process/command.hpp"
#include "process/confinement.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/support/scratch_dir.hpp"

namespace intake::process {
namespace confined_runs {

namespace fs = std::filesystem;
using testing::child_command;
using testing::run_ok;
using testing::RunBuilder;
using testing::RunOutcome;

// Runs small shell scripts and the test child with and without confine_to(), then compares what
// they print and what is left on disk. SetUp() makes two sibling folders in the scratch directory:
// home, which confined runs are given, and outside, which they must leave unchanged. Scripts get
// both as $1 and $2, and this process, itself not confined, checks the files afterwards. Where
// confinement should make no difference, an unconfined run of the same program supplies the
// expected value.
class ConfinedRun : public test_support::ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that call, so without this check
        // the lines below would go on without a usable scratch directory.
        if (HasFatalFailure())
            return;
        // GTEST_SKIP returns from SetUp() and keeps the test body from running, so no test has to
        // ask again.
        if (const Result<void> confinable = runs_can_be_confined(); !confinable)
            GTEST_SKIP() << "runs cannot be confined here: " << confinable.error().display();
        home = scratch() / "home";
        outside = scratch() / "outside";
        // Makes home as well, as the parent of store; the scripts use store without creating it.
        fs::create_directories(home / "store");
        fs::create_directories(outside);
        write(outside / "kept", "kept\n");
    }

    static void write(const fs::path& file, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the whole text is in the
        // file before a run starts.
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const fs::path& file) {
        // A file that is missing reads as an empty string, so a comparison with "kept\n" fails for
        // a removed file as well as for a changed one.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    RunBuilder shell(const std::string& script) const {
        // With sh -c, the word after the script becomes $0, so the extra "sh" is what makes home
        // $1 and outside $2. Handing the paths over as arguments spares quoting them inside the
        // script.
        return RunBuilder("/bin/sh")
            .args({"-c", script, "sh", home.string(), outside.string()})
            .time_limit(std::chrono::seconds(20));
    }

    fs::path home;
    fs::path outside;
};

// Each line tells one attempt: "<what> ok" or "<what> refused". $1 is the home, $2 a folder
// outside it, which holds the file "kept".
constexpr const char* kAttempts = R"(
try() { what=$1; shift; if "$@" 2>/dev/null; then echo "$what ok"; else echo "$what refused"; fi; }
home=$1 outside=$2
try "create in the home" sh -c 'echo alarm > "$1/alarm"' sh "$home"
try "create in a folder of the home" sh -c 'mkdir "$1/store/day" && echo a > "$1/store/day/a"' sh "$home"
try "rename within the home" mv "$home/alarm" "$home/store/alarm"
try "link within the home" ln -s alarm "$home/store/link"
try "remove in the home" rm -r "$home/store/day"
try "truncate in the home" truncate -s 0 "$home/store/alarm"
try "read outside" cat "$outside/kept"
try "write to the null device" sh -c 'echo x > /dev/null'
echo to-stderr > /dev/stderr && echo "write to standard error by its name ok"
try "create outside" sh -c 'echo alarm > "$1/alarm"' sh "$outside"
try "append outside" sh -c 'echo more >> "$1/kept"' sh "$outside"
try "empty a file outside" sh -c ': > "$1/kept"' sh "$outside"
try "remove outside" rm "$outside/kept"
try "make a folder outside" mkdir "$outside/folder"
try "link outside" ln -s /etc/passwd "$outside/link"
try "make a fifo outside" mkfifo "$outside/fifo"
try "rename out of the home" mv "$home/store/alarm" "$outside/alarm"
try "a grandchild creates outside" sh -c 'sh -c "echo x > \"\$1/grandchild\"" sh "$1"' sh "$outside"
)";

TEST_F(ConfinedRun, WritesOnlyInsideItsFolderAndReadsAsBefore) {
    const RunOutcome outcome = run_ok(shell(kAttempts).confine_to(home.string()));
    // The line "kept" comes from cat itself: try silences only an attempt's standard error, so its
    // output lands just before its verdict.
    EXPECT_EQ(outcome.stdout_bytes,
              "create in the home ok\n"
              "create in a folder of the home ok\n"
              "rename within the home ok\n"
              "link within the home ok\n"
              "remove in the home ok\n"
              "truncate in the home ok\n"
              "kept\n"
              "read outside ok\n"
              "write to the null device ok\n"
              "write to standard error by its name ok\n"
              "create outside refused\n"
              "append outside refused\n"
              "empty a file outside refused\n"
              "remove outside refused\n"
              "make a folder outside refused\n"
              "link outside refused\n"
              "make a fifo outside refused\n"
              "rename out of the home refused\n"
              "a grandchild creates outside refused\n");
    // Error messages of the refused attempts went to /dev/null, which leaves only the deliberate
    // write through /dev/stderr.
    EXPECT_EQ(outcome.stderr_bytes, "to-stderr\n");
    // A refused attempt ends in an echo that succeeds, so this status says that the script reached
    // its end, not that the attempts worked.
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    // Nothing outside changed, and what was renamed out stayed in the home.
    EXPECT_EQ(read(outside / "kept"), "kept\n");
    // The full listing is compared, so a file, folder, link or fifo left behind by an attempt
    // reported as refused would show here.
    std::vector<std::string> outside_entries;
    for (const auto& entry : fs::directory_iterator(outside))
        outside_entries.push_back(entry.path().filename().string());
    EXPECT_EQ(outside_entries, std::vector<std::string>{"kept"});
    // mv can fall back to copying and deleting when a rename is not possible, so the source is
    // checked as well as the target.
    EXPECT_TRUE(fs::exists(home / "store" / "alarm"));
}

TEST_F(ConfinedRun, TheRefusalIsTheSystemsOwnPermissionDenied) {
    // exec 2>&1 joins the messages of the shell and of rm to standard output. The checks look for
    // parts of it, which leaves open what each program prints before its message.
    const RunOutcome outcome = run_ok(
        shell(R"(exec 2>&1; echo alarm > "$2/alarm"; rm "$2/kept")").confine_to(home.string()));
    const std::string shown = outcome.stdout_bytes;
    EXPECT_NE(shown.find("cannot create " + (outside / "alarm").string() + ": Permission denied"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("cannot remove '" + (outside / "kept").string() + "': Permission denied"),
              std::string::npos)
        << shown;
}

TEST_F(ConfinedRun, UnconfinedTheSameProgramWritesOutside) {
    // The control for the refusals above: the same folder accepts both changes without
    // confine_to(), so ordinary file permissions are not what refuses them. The && makes the exit
    // status cover both commands.
    const RunOutcome outcome = run_ok(shell(R"(echo alarm > "$2/alarm" && rm "$2/kept")"));
    EXPECT_TRUE(outcome.status.success()) << outcome.stderr_bytes;
    EXPECT_EQ(read(outside / "alarm"), "alarm\n");
    EXPECT_FALSE(fs::exists(outside / "kept"));
}

// no_new_privs comes with the confinement, and only with it.
TEST_F(ConfinedRun, NoNewPrivilegesOnlyWhenConfined) {
    const auto no_new_privs_of = [](const RunOutcome& outcome) {
        std::istringstream lines(outcome.stdout_bytes);
        for (std::string line; std::getline(lines, line);) {
            // rfind() with position 0 can match only at the start of the line, which makes it a
            // prefix test.
            if (line.rfind("NoNewPrivs:", 0) == 0)
                return line;
        }
        // Spelled as std::string because both returns of the lambda must deduce the same type.
        return std::string("(no NoNewPrivs line)");
    };
    // The flag is inherited through fork and exec, so an unconfined run shows whatever this
    // process has. If the suite itself was started with the flag set, a fixed expectation of 0
    // would fail.
    std::ifstream own_status("/proc/self/status");
    std::string own_line = "(no NoNewPrivs line)";
    for (std::string line; std::getline(own_status, line);) {
        if (line.rfind("NoNewPrivs:", 0) == 0)
            own_line = line;
    }
    EXPECT_EQ(no_new_privs_of(run_ok(shell("cat /proc/self/status").confine_to(home.string()))),
              "NoNewPrivs:\t1");
    EXPECT_EQ(no_new_privs_of(run_ok(shell("cat /proc/self/status"))), own_line);
}

// The confined start is a start of its own: it must hand the program what the usual one does.
TEST_F(ConfinedRun, StartsWithWhatAnUnconfinedRunStartsWith) {
    struct Case {
        const char* mode;
        std::vector<std::string> arguments;
    };
    // The empty last argument shows whether a confined start drops or merges empty words.
    const Case cases[] = {
        {"signal-state", {}},
        {"echo-args", {"one", "two words", ""}},
        {"environ", {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.mode);
        RunBuilder plain = child_command(each.mode).args(each.arguments).env("CONFINE_PROBE", "1");
        // Copied before confine_to() is called, so the two runs differ in nothing but the
        // confinement.
        RunBuilder confined = plain;
        confined.confine_to(home.string());
        const RunOutcome expected = run_ok(plain);
        const RunOutcome got = run_ok(confined);
        EXPECT_EQ(got.stdout_bytes, expected.stdout_bytes);
        EXPECT_EQ(got.status.debug(), expected.status.debug());
    }
    // Only the standard streams, each a pipe.
    const RunOutcome fds = run_ok(child_command("open-fds").confine_to(home.string()));
    std::istringstream lines(fds.stdout_bytes);
    std::vector<std::string> seen;
    // Cuts the pipe's inode number, which differs from run to run: "0 pipe:[123]" becomes "0
    // pipe:". A line without a bracket is kept whole and so fails the comparison.
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line.substr(0, line.find('[')));
    // A descriptor left open by the confined start would add a fourth line.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 pipe:", "1 pipe:", "2 pipe:"}))
        << fds.stdout_bytes;
}

// A program that cannot be started is told as an unconfined start tells it.
TEST_F(ConfinedRun, AFailedStartIsTheSameError) {
    const fs::path not_executable = scratch() / "not-executable";
    write(not_executable, "#!/bin/sh\n");
    const fs::path no_interpreter = scratch() / "no-interpreter";
    write(no_interpreter, "#!/nonexistent/sh\n");
    // With the execute permission set, the start gets past the file itself and fails on its
    // missing interpreter.
    fs::permissions(no_interpreter, fs::perms::owner_all);
    // Four ways to fail: no such file, no execute permission, an interpreter that does not exist,
    // and a directory.
    const std::string programs[] = {(scratch() / "missing").string(), not_executable.string(),
                                    no_interpreter.string(), scratch().string()};
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const RunResult plain = RunBuilder(program).result();
        const RunResult confined = RunBuilder(program).confine_to(home.string()).result();
        // Both endings are asserted before the errors are dereferenced below.
        ASSERT_EQ(plain.ending, RunResult::Ending::NotStarted);
        ASSERT_EQ(confined.ending, RunResult::Ending::NotStarted);
        EXPECT_EQ(confined.error->debug(), plain.error->debug());
    }
}

// A folder that cannot be confined to keeps the program from starting at all.
TEST_F(ConfinedRun, NeverRunsUnconfined) {
    const fs::path missing = scratch() / "missing-home";
    // The script's one act is to leave a file in outside, which an unconfined shell could do, so
    // the file's absence shows that the script did not run.
    const RunResult result = shell(R"(echo ran > "$2/ran")").confine_to(missing.string()).result();
    ASSERT_EQ(result.ending, RunResult::Ending::NotStarted);
    EXPECT_EQ(result.error->display(), "the run's supervisor could not confine the tool to " +
                                           missing.string() +
                                           ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(outside / "ran"));
}

}  // namespace confined_runs
}  // namespace intake::process
