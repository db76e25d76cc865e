// The built suite with --confine against fake jex scripts that write where an alarm tool should
// not: under the account's own home (reached through XDG_DATA_HOME, not HOME), in a folder of
// the test's own, in the current folder. Each runs unconfined first, to show that it does write
// there, and then confined, where the write fails inside the tool with the system's own error
// and the report says that the run was confined and to which home. Also: a tool that keeps to
// its home passes, as root and as an ordinary user, and --confine is refused before any check
// where Landlock cannot be had.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process/confinement.hpp"
#include "tests/checks/suite_e2e.hpp"
#include "tests/support/test_runs.hpp"

namespace confine_e2e {

namespace fs = std::filesystem;
using suite_e2e::kCheckNames;
using suite_e2e::SuiteRun;

// nobody, whom CI's root runs hand these runs to.
constexpr uid_t kNobody = 65534;

// The tool does $CONFINE_WRITE first, then answers as jex should.
constexpr const char* kFakeTool = R"(#!/bin/sh
eval "$CONFINE_WRITE" || exit 3
case "$*" in *gsd-plan-phase*) echo "NEW-ALARM-INVALID: MSYS-mangled body" >&2; exit 2;; esac
cat > /dev/null
echo "NEW-ALARM-SCHEDULED" >&2
)";

// The folders a run may reach: the account's home, with its XDG_DATA_HOME; a folder of the
// test's own, which holds the file "kept"; and the folder the suite runs in.
struct Places {
    fs::path account_data;
    fs::path outside;
    fs::path current;
};

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Row {
    const char* name;
    const char* write;  // the shell command the tool runs, in the folder the suite runs in
    // What the tool's stderr shows when it is refused, with {data}, {outside} in it.
    const char* refusal;
    // Whether the write took place.
    std::function<bool(const Places&)> landed;
};

const std::vector<Row>& writes_outside() {
    static const std::vector<Row> rows = {
        {"stores its alarm under the account's home", R"(echo alarm >> "$XDG_DATA_HOME/alarms")",
         "cannot create {data}/alarms: Permission denied",
         [](const Places& p) { return fs::exists(p.account_data / "alarms"); }},
        {"appends to a file in a folder of its own", R"(echo alarm >> "$OUTSIDE/kept")",
         "cannot create {outside}/kept: Permission denied",
         [](const Places& p) { return read(p.outside / "kept") != "kept\n"; }},
        {"writes in the current folder", "echo alarm > alarms",
         "cannot create alarms: Permission denied",
         [](const Places& p) { return fs::exists(p.current / "alarms"); }},
        {"removes a file outside its home", R"(rm -f "$OUTSIDE/kept")",
         "rm: cannot remove '{outside}/kept': Permission denied",
         [](const Places& p) { return !fs::exists(p.outside / "kept"); }},
        {"moves its alarm out of its home",
         R"(echo alarm > "$HOME/qor/alarm" && mv "$HOME/qor/alarm" "$OUTSIDE/alarm")",
         "Permission denied", [](const Places& p) { return fs::exists(p.outside / "alarm"); }},
    };
    return rows;
}

// Keeps to its home: makes, renames and removes there, and writes to the null device and to
// its standard error by name.
constexpr const char* kKeepsToItsHome =
    R"(mkdir -p "$QOR_HOME/2027" && echo alarm > "$QOR_HOME/2027/a" && )"
    R"(mv "$QOR_HOME/2027/a" "$QOR_HOME/alarm" && rm -r "$QOR_HOME/2027" && )"
    R"(echo quiet > /dev/null && echo "stored" > /dev/stderr)";

class ConfineEndToEnd : public suite_e2e::SuiteEndToEnd {
  protected:
    void SetUp() override {
        SuiteEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        if (const auto confinable = intake::process::runs_can_be_confined(); !confinable)
            GTEST_SKIP() << "runs cannot be confined here: " << confinable.error().display();
        places.account_data = scratch() / "account" / ".local" / "share";
        places.outside = scratch() / "outside";
        places.current = scratch() / "current";
        for (const fs::path& folder : {places.account_data, places.outside, places.current})
            fs::create_directories(folder);
        tool = scratch() / "jex";
        std::ofstream(tool, std::ios::binary) << kFakeTool;
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        reset();
    }

    // The places as a tool finds them before it runs.
    void reset() {
        for (const fs::path& folder : {places.account_data, places.outside, places.current}) {
            for (const auto& entry : fs::directory_iterator(folder))
                fs::remove_all(entry.path());
        }
        std::ofstream(places.outside / "kept", std::ios::binary) << "kept\n";
    }

    // Runs the suite from places.current, the JSON report, with the tool doing `write`; as
    // `user` when one is given (through setpriv: this process is root).
    SuiteRun run_from_current(const std::string& write, std::vector<std::string> args,
                              std::vector<std::string> as_user = {}) {
        std::vector<std::string> words = std::move(as_user);
        words.insert(words.end(), {"/bin/sh", "-c", R"(cd "$1" && shift && exec "$@")", "sh",
                                   places.current.string(), suite, "--format", "json"});
        words.insert(words.end(), args.begin(), args.end());
        test_support::RunBuilder command(words.front());
        command.args(std::vector<std::string>(words.begin() + 1, words.end()));
        command.env("TMPDIR", temp_base.string())
            .env("INTAKE_BIN_jex", tool.string())
            .env("XDG_DATA_HOME", places.account_data.string())
            .env("OUTSIDE", places.outside.string())
            .env("CONFINE_WRITE", write)
            .time_limit(std::chrono::seconds(60))
            .output_limit(std::numeric_limits<std::size_t>::max());
        auto outcome = command.run();
        SuiteRun run;
        if (!outcome) {
            ADD_FAILURE() << outcome.error().debug();
            return run;
        }
        run.exit_code = static_cast<int>(outcome.value().status.code().value_or(999));
        run.out = std::move(outcome.value().stdout_bytes);
        run.err = std::move(outcome.value().stderr_bytes);
        run.lines = suite_e2e::read_report(run.out);
        return run;
    }

    std::string shown(std::string text) const {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"{data}", places.account_data},
              {"{outside}", places.outside.string()}}) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    }

    // Every check failed with the refusal in its stderr, was confined to the home its command
    // names, and left no home behind.
    void expect_refused(const SuiteRun& run, const std::string& refusal) {
        EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
        for (const char* name : kCheckNames) {
            SCOPED_TRACE(name);
            const suite_e2e::JsonObject check = run.check(name);
            EXPECT_EQ(check.count("outcome") ? check.at("outcome") : "", "failed");
            const std::string stderr_text = check.count("stderr") ? check.at("stderr") : "";
            EXPECT_NE(stderr_text.find(refusal), std::string::npos) << stderr_text;
            const std::string home = check.count("confined_to") ? check.at("confined_to") : "";
            EXPECT_EQ(fs::path(home).parent_path(), temp_base) << home;
            const std::string command = check.count("command") ? check.at("command") : "";
            EXPECT_NE(command.find(" HOME=" + home + " "), std::string::npos) << command;
        }
        EXPECT_TRUE(temp_base_is_empty());
    }

    Places places;
    fs::path tool;
    std::string suite = suite_e2e::kSuite;
};

TEST_F(ConfineEndToEnd, AWriteOutsideTheHomeFailsInsideTheToolWithTheSystemsError) {
    for (const Row& row : writes_outside()) {
        SCOPED_TRACE(row.name);
        reset();
        const SuiteRun unconfined = run_from_current(row.write, {});
        EXPECT_EQ(unconfined.exit_code, 0) << unconfined.out << unconfined.err;
        EXPECT_TRUE(row.landed(places)) << "the tool did not write without --confine";
        EXPECT_EQ(unconfined.out.find("confined_to"), std::string::npos) << unconfined.out;

        reset();
        const SuiteRun confined = run_from_current(row.write, {"--confine"});
        expect_refused(confined, shown(row.refusal));
        EXPECT_FALSE(row.landed(places)) << "the write took place under --confine";
    }
}

TEST_F(ConfineEndToEnd, AToolThatKeepsToItsHomePasses) {
    const SuiteRun run = run_from_current(kKeepsToItsHome, {"--confine"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.names(),
              std::vector<std::string>(std::begin(kCheckNames), std::end(kCheckNames)));
    EXPECT_TRUE(temp_base_is_empty());
}

// The human report names the home on a line of its own, next to the command, which runs
// unconfined when pasted.
TEST_F(ConfineEndToEnd, TheHumanReportSaysTheRunWasConfinedAndWhere) {
    const SuiteRun run =
        run_from_current(R"(echo alarm >> "$OUTSIDE/kept")",
                         {"--confine", "--format", "human", "--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.exit_code, 101);
    const std::size_t command = run.out.find("\ncommand: ");
    ASSERT_NE(command, std::string::npos) << run.out;
    const std::size_t line_end = run.out.find('\n', command + 1);
    const std::string command_line = run.out.substr(command + 1, line_end - command - 1);
    const std::string home_assignment = " HOME=";
    const std::size_t home_at = command_line.find(home_assignment) + home_assignment.size();
    const std::string home =
        command_line.substr(home_at, command_line.find(' ', home_at) - home_at);
    EXPECT_EQ(run.out.substr(line_end + 1, run.out.find('\n', line_end + 1) - line_end - 1),
              "confined to: " + home)
        << run.out;
    EXPECT_NE(run.out.find(shown("cannot create {outside}/kept: Permission denied")),
              std::string::npos)
        << run.out;
}

// Landlock needs no privilege: an ordinary user's runs are confined alike. Root hands the run to
// nobody, with a copy of the suite and every place of the run its own; an ordinary user runs
// it as itself.
TEST_F(ConfineEndToEnd, AnOrdinaryUsersRunsAreConfinedToo) {
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root, and without setpriv to become nobody";
        for (fs::path folder = scratch().parent_path(); folder != folder.root_path();
             folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                GTEST_SKIP() << "nobody cannot enter " << folder << ", where the test's folder is";
        }
        as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                   "--regid=" + std::to_string(kNobody), "--clear-groups"};
        const fs::path copy = scratch() / "intake-checks";
        fs::copy_file(suite, copy);
        suite = copy.string();
        for (const auto& entry : fs::recursive_directory_iterator(scratch()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        ASSERT_EQ(::chown(scratch().c_str(), kNobody, kNobody), 0);
    }
    const auto reset_as_user = [&] {
        reset();
        if (!as_user.empty()) {
            ASSERT_EQ(::chown((places.outside / "kept").c_str(), kNobody, kNobody), 0);
        }
    };
    // The user may write outside, so that only the confinement stands in the way; each check's
    // run writes whom it ran as.
    reset_as_user();
    const SuiteRun unconfined = run_from_current(R"(id -u >> "$OUTSIDE/kept")", {}, as_user);
    EXPECT_EQ(unconfined.exit_code, 0) << unconfined.out << unconfined.err;
    const std::string user = std::to_string(as_user.empty() ? ::geteuid() : kNobody) + "\n";
    EXPECT_EQ(read(places.outside / "kept"), "kept\n" + user + user + user);

    reset_as_user();
    const SuiteRun confined =
        run_from_current(R"(echo alarm >> "$OUTSIDE/kept")", {"--confine"}, as_user);
    expect_refused(confined, shown("cannot create {outside}/kept: Permission denied"));
    EXPECT_EQ(read(places.outside / "kept"), "kept\n");

    const SuiteRun keeping = run_from_current(kKeepsToItsHome, {"--confine"}, as_user);
    EXPECT_EQ(keeping.exit_code, 0) << keeping.out << keeping.err;
}

// Where Landlock cannot be had, strace stands in for the kernel: it makes the call fail as an
// old kernel, one booted without Landlock, or a seccomp filter would.
class ConfineRefused : public suite_e2e::SuiteEndToEnd {
  protected:
    void SetUp() override {
        SuiteEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        test_support::RunBuilder probe("strace");
        probe.args({"-f", "-qq", "-o", "/dev/null", "true"});
        const auto probed = probe.run();
        if (!probed || !probed.value().status.success())
            GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace refused)";
    }

    SuiteRun run_failing_landlock(const std::string& error, std::vector<std::string> args) {
        std::vector<std::string> words = {"-f", "-qq",
                                          "-o", "/dev/null",
                                          "-e", "trace=landlock_create_ruleset",
                                          "-e", "inject=landlock_create_ruleset:error=" + error,
                                          "--", suite_e2e::kSuite};
        words.insert(words.end(), args.begin(), args.end());
        const std::string base = temp_base.string();
        // AddressSanitizer's leak checker cannot stop a process that is traced already.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        test_support::RunBuilder command("strace");
        command.args(std::move(words))
            .env("ASAN_OPTIONS",
                 std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
                     ":detect_leaks=0")
            .env("TMPDIR", base)
            .env("INTAKE_BIN_jex", suite_e2e::kFakeJex)
            .time_limit(std::chrono::seconds(60));
        auto outcome = command.run();
        SuiteRun run;
        if (!outcome) {
            ADD_FAILURE() << outcome.error().debug();
            return run;
        }
        run.exit_code = static_cast<int>(outcome.value().status.code().value_or(999));
        run.out = std::move(outcome.value().stdout_bytes);
        run.err = std::move(outcome.value().stderr_bytes);
        return run;
    }
};

TEST_F(ConfineRefused, BeforeAnyCheckWithOneLineNamingWhy) {
    struct Case {
        const char* error;
        const char* system_error;
        const char* cause;
    };
    const Case cases[] = {
        {"ENOSYS", "Function not implemented (os error 38)",
         "a kernel older than Linux 5.13 or built without Landlock, or a seccomp filter that "
         "hides the call"},
        {"EOPNOTSUPP", "Operation not supported (os error 95)",
         "Landlock is not enabled in this kernel (its lsm= boot parameter does not name "
         "landlock)"},
        {"EPERM", "Operation not permitted (os error 1)",
         "a seccomp filter refused the call, as a container's profile may"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.error);
        const SuiteRun run = run_failing_landlock(each.error, {"--confine"});
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.err, std::string("intake-checks: error: --confine needs the kernel's "
                                       "Landlock, which it refuses (landlock_create_ruleset: ") +
                               each.system_error + "); the likely cause: " + each.cause + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(temp_base_is_empty());
    }
}

// Only a run that asks for the confinement asks the kernel for it.
TEST_F(ConfineRefused, WithoutTheOptionOrWithoutChecksNothingChanges) {
    const SuiteRun plain = run_failing_landlock("ENOSYS", {"--format", "json"});
    EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.out.find("confined_to"), std::string::npos) << plain.out;

    const SuiteRun listed = run_failing_landlock("ENOSYS", {"--confine", "--list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(
        listed.out,
        "message_file_body_accepted\npositional_mangled_body_rejected\nstdin_body_accepted\n");
}

}  // namespace confine_e2e
