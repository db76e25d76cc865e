// The suite against a tool that does not play fair, seen from outside as a user sees it: an
// interrupt while tools hang, a tool whose descendant keeps its output open, a home left full
// of read-only entries and links leading out, and command lines that are not text.
//
// The suite is started here by fork and exec (Command cannot send it a signal); its outputs go
// to files.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checks/started_suite.posix.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/process_probe.hpp"

namespace {

namespace fs = std::filesystem;
using suite_e2e::Ended;
using suite_e2e::JsonObject;
using suite_e2e::kCheckNames;
using suite_e2e::kFakeJex;
using test_support::dies_soon;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// How long a killed process may take to be gone.
constexpr std::chrono::seconds kDeathWait(5);

// The shared fixture, called as these cases call it.
class SuiteUnderFaults : public suite_e2e::StartedSuite {
  protected:
    void start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
        StartedSuite::start({.args = args, .env = std::move(env)});
    }

    Ended run(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
        start(args, std::move(env));
        return wait_for_end();
    }

    // So that one round's leftovers do not count against the next.
    void empty_temp_base() {
        fs::remove_all(temp_base);
        fs::create_directory(temp_base);
    }
};

// The start of an interrupted check's message. What the fake tool wrote before it hung follows;
// how far it got before the signal is its own affair.
std::string interrupted_message_start(const char* signal) {
    return std::string(
               "spawn jex: Custom { kind: Interrupted, error: \"the run was interrupted by ") +
           signal + "; fake_jex and everything it started were killed\" } stdout=";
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
        const std::string message = line.count("message") ? line.at("message") : "(missing)";
        EXPECT_TRUE(message.starts_with(interrupted_message_start("SIGINT")))
            << name << ": " << message;
    }
    ASSERT_FALSE(ended.lines.empty());
    EXPECT_EQ(ended.lines.back(), (JsonObject{{"passed", "0"},
                                              {"failed", "3"},
                                              {"not_run", "0"},
                                              {"interrupted", "SIGINT"},
                                              {"tool", kFakeJex}}));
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
    EXPECT_NE(ended.out.find("message:\n" + interrupted_message_start("SIGTERM")),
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
                      "everything fake_jex started was killed\" } stdout= stderr=" +
                      (code == 2 ? "NEW-ALARM-INVALID: MSYS-mangled body\n"
                                 : "NEW-ALARM-SCHEDULED id=fake due=+1h\n"))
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

// The homes in the temporary directory, each with whether standard error names it.
std::map<std::string, bool> homes_named(const fs::path& temp_base, const std::string& err) {
    std::map<std::string, bool> homes;
    for (const auto& entry : fs::directory_iterator(temp_base)) {
        const std::string home = entry.path().string();
        homes[home] =
            err.find("its isolated home " + home + " was left behind: ") != std::string::npos;
    }
    return homes;
}

TEST_F(SuiteUnderFaults, AFolderMountedIntoItsHomeIsLeftWholeAndTheHomeIsNamed) {
    // The suite runs in a mount namespace of its own, so the tool's mounts never reach the
    // host's and end with the suite.
    const char* unshare = "/usr/bin/unshare";
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may mount";
    if (!fs::exists(unshare))
        GTEST_SKIP() << unshare << " is missing: no mount namespace for the suite";
    if (std::system("/usr/bin/unshare --mount --propagation private true") != 0)
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    launcher = {unshare, "--mount", "--propagation", "private", "--"};
    const fs::path outside = scratch() / "outside";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "canary") << "keep me";
    std::ofstream(outside / "sub" / "canary") << "keep me too";

    const Ended ended =
        run({"--format", "json", "--threads", "3"}, {{"FAKE_JEX_MOUNT", outside.string()}});

    // The verdicts are the tool's as ever.
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    EXPECT_EQ(test_support::read_file_bytes(outside / "canary"), "keep me");
    EXPECT_EQ(test_support::read_file_bytes(outside / "sub" / "canary"), "keep me too");
    const std::map<std::string, bool> homes = homes_named(temp_base, ended.err);
    EXPECT_EQ(homes.size(), 3u) << ended.err;
    for (const auto& [home, named] : homes)
        EXPECT_TRUE(named) << home << " was left without a word:\n" << ended.err;
    for (const char* name : kCheckNames) {
        const JsonObject line = ended.check(name);
        EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "passed") << name;
        const std::string notes = line.count("notes") ? line.at("notes") : "(missing)";
        EXPECT_TRUE(notes.starts_with("its isolated home " + temp_base.string() + "/.tmp"))
            << notes;
        EXPECT_NE(notes.find(" was left behind: left alone: another file system is mounted at "
                             "path \"" +
                             temp_base.string()),
                  std::string::npos)
            << notes;
        EXPECT_NE(ended.err.find("warning: check " + std::string(name) + ": its isolated home " +
                                 temp_base.string()),
                  std::string::npos)
            << ended.err;
    }
}

TEST_F(SuiteUnderFaults, UnderALowDescriptorLimitEveryHomeIsRemoved) {
    // Three checks at a time share a few descriptors: runs and removals meet EMFILE. A run that
    // cannot get its descriptors fails; its home is removed all the same.
    for (const char* limit : {"10", "12", "16", "20"}) {
        launcher = {"/bin/sh", "-c", std::string("ulimit -n ") + limit + " && exec \"$0\" \"$@\""};
        for (int round = 0; round < 3; ++round) {
            const Ended ended = run({"--threads", "3"}, {});
            EXPECT_NE(ended.exit_code, -1) << ended.err;
            EXPECT_EQ(ended.err.find("left behind"), std::string::npos)
                << "limit " << limit << ":\n"
                << ended.err;
            EXPECT_TRUE(temp_base_is_empty()) << "limit " << limit << ":\n" << ended.err;
            fs::remove_all(temp_base);
            fs::create_directory(temp_base);
        }
    }
}

// The suite started under a shell limit, as `ulimit -<flag> <value>` sets it, with only its
// standard streams open (a test runner may leave it a few more).
std::vector<std::string> under_limit(const std::string& flag, int value) {
    return {"/bin/sh", "-c",
            "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -" + flag + " " +
                std::to_string(value) + " && exec \"$0\" \"$@\""};
}

// Every check's message in a JSON report, by name.
std::map<std::string, std::string> messages(const Ended& ended) {
    std::map<std::string, std::string> found;
    for (const char* name : kCheckNames) {
        const JsonObject line = ended.check(name);
        found[name] = line.count("message") ? line.at("message") : "";
    }
    return found;
}

TEST_F(SuiteUnderFaults, ACorrectToolPassesAtEveryDescriptorLimitAtWhichOneRunStarts) {
    // The lowest limit at which the suite passes with one thread; below it every check must
    // name the limit, at it and above every thread count must pass.
    // From 10 up a removal finds the descriptors it needs (above).
    int lowest = 0;
    for (int limit = 10; limit <= 40 && lowest == 0; ++limit) {
        launcher = under_limit("n", limit);
        const Ended ended = run({"--format", "json", "--threads", "1"}, {});
        if (ended.exit_code == 0) {
            lowest = limit;
            break;
        }
        EXPECT_EQ(ended.exit_code, 101) << "limit " << limit << ":\n" << ended.err;
        for (const auto& [name, message] : messages(ended)) {
            EXPECT_NE(
                message.find("at the open-file limit of " + std::to_string(limit) + " (ulimit -n)"),
                std::string::npos)
                << "limit " << limit << ", " << name << ": " << message << ended.err;
            EXPECT_NE(message.find("raise it with ulimit -n"), std::string::npos) << message;
            EXPECT_EQ(message.find("Linux 5.3"), std::string::npos) << message;
        }
        EXPECT_TRUE(temp_base_is_empty()) << "limit " << limit << ":\n" << ended.err;
        empty_temp_base();
    }
    ASSERT_NE(lowest, 0) << "no limit up to 40 lets the suite pass";
    for (const char* threads : {"1", "3", "8"}) {
        for (int limit = lowest; limit <= lowest + 20; ++limit) {
            launcher = under_limit("n", limit);
            const Ended ended = run({"--format", "json", "--threads", threads}, {});
            EXPECT_EQ(ended.exit_code, 0) << "limit " << limit << ", " << threads << " threads:\n"
                                          << ended.out << ended.err;
            EXPECT_TRUE(temp_base_is_empty()) << "limit " << limit << ":\n" << ended.err;
            empty_temp_base();
        }
    }
}

TEST_F(SuiteUnderFaults, LimitsTooLowForTheSuiteItselfEndInOneErrorLine) {
    struct Case {
        std::string flag;
        int value;
        std::string error_start;
        std::string names;
    };
    const Case cases[] = {
        {"f", 32, "intake-checks: error: the run's supervisor could not be prepared: its image of ",
         "bytes (ulimit -f); raise it with ulimit -f\n"},
        {"n", 4, "intake-checks: error: the run's supervisor could not be prepared: ",
         "at the open-file limit of 4 (ulimit -n): "},
    };
    for (const Case& limit : cases) {
        launcher = under_limit(limit.flag, limit.value);
        const Ended ended = run({"--format", "json"}, {});
        const std::string shown = "ulimit -" + limit.flag + " " + std::to_string(limit.value);
        EXPECT_EQ(ended.exit_code, 101) << shown << ": signal " << ended.signal << "\n"
                                        << ended.err;
        // One error line (a warning of the interrupt watcher's may come first).
        std::vector<std::string> errors;
        std::istringstream lines(ended.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("intake-checks: error: "))
                errors.push_back(line + "\n");
        }
        ASSERT_EQ(errors.size(), 1u) << shown << ": " << ended.err;
        EXPECT_TRUE(errors[0].starts_with(limit.error_start)) << shown << ": " << errors[0];
        EXPECT_NE(errors[0].find(limit.names), std::string::npos) << shown << ": " << errors[0];
        EXPECT_TRUE(recorded("tool").empty()) << shown << ": a check started";
    }
}

TEST_F(SuiteUnderFaults, UnderALowStackLimitTheSuiteReportsEveryCheckAndRemovesEveryHome) {
    // The tool may well die of the limit itself; the suite must not. Only its check threads
    // have a stack of their own: its main thread keeps the system's, which AddressSanitizer's
    // larger frames overflow at these limits.
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's frames overflow the main thread's own stack here";
    for (const int kilobytes : {24, 32, 64}) {
        launcher = under_limit("s", kilobytes);
        const Ended ended = run({"--format", "json", "--threads", "3"}, {});
        EXPECT_EQ(ended.signal, 0) << "ulimit -s " << kilobytes << ":\n" << ended.err;
        EXPECT_TRUE(ended.exit_code == 0 || ended.exit_code == 101) << ended.exit_code;
        EXPECT_EQ(ended.check_lines(), 3u) << ended.out << ended.err;
        for (const auto& [name, message] : messages(ended))
            EXPECT_EQ(message.find("the run's supervisor ended with"), std::string::npos)
                << "ulimit -s " << kilobytes << ", " << name << ": " << message;
        EXPECT_TRUE(temp_base_is_empty()) << "ulimit -s " << kilobytes << ":\n" << ended.err;
        EXPECT_EQ(ended.err.find("left behind"), std::string::npos) << ended.err;
        empty_temp_base();
    }
}

// The environment of a suite run under strace: a leak checker (AddressSanitizer's) cannot stop
// a process that is traced already, so it is told not to try.
std::map<std::string, std::string> untraced_leaks() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":detect_leaks=0"}};
}

// The suite under strace, which makes the `when`-th call of `call` in each traced process and
// thread fail with `error` ("3", or "3+" for the third and every one after). Empty when strace
// cannot trace here.
std::vector<std::string> failing_call(const std::string& call, const std::string& error,
                                      const std::string& when) {
    static const bool can_trace =
        fs::exists("/usr/bin/strace") &&
        std::system("/usr/bin/strace -f -o /dev/null -e trace=none true 2>/dev/null") == 0;
    if (!can_trace)
        return {};
    return {"/usr/bin/strace",
            "-f",
            "-o",
            "/dev/null",
            "-e",
            "trace=" + call,
            "-e",
            "inject=" + call + ":error=" + error + ":when=" + when,
            "--"};
}

TEST_F(SuiteUnderFaults, ARefusedSystemCallTheSuiteNeedsIsOneErrorLineBeforeAnyCheck) {
    struct Case {
        std::string call;
        std::string error;
        int when;
        std::string names;
    };
    const Case cases[] = {
        {"pidfd_open", "EPERM", 1, "pidfd_open is refused (Operation not permitted (os error 1))"},
        {"pidfd_open", "ENOSYS", 1,
         "pidfd_open is refused (Function not implemented (os error 38))"},
        {"prctl", "EPERM", 1, "prctl(PR_SET_CHILD_SUBREAPER) is refused"},
    };
    for (const Case& refusal : cases) {
        launcher = failing_call(refusal.call, refusal.error, std::to_string(refusal.when));
        if (launcher.empty())
            GTEST_SKIP() << "strace is missing or cannot trace here";
        const Ended ended = run({"--format", "json"}, untraced_leaks());
        const std::string shown = refusal.call + " " + refusal.error;
        EXPECT_EQ(ended.exit_code, 101) << shown << ": " << ended.err;
        EXPECT_TRUE(ended.err.starts_with("intake-checks: error: ")) << shown << ": " << ended.err;
        EXPECT_NE(ended.err.find(refusal.names), std::string::npos) << shown << ": " << ended.err;
        EXPECT_NE(ended.err.find("a container's seccomp profile"), std::string::npos) << ended.err;
        EXPECT_EQ(ended.out, "") << shown;
        EXPECT_TRUE(recorded("tool").empty()) << shown << ": a check started";
    }
}

TEST_F(SuiteUnderFaults, AThreadOrRunThatCannotStartIsNamed) {
    // Each process and thread counts its own clone3 calls, and which call starts what shifts
    // with the build (a sanitizer starts a thread of its own): so the `when`-th call fails, or
    // every one from it on, for each `when` in turn. Between them they hit the thread that
    // waits for the runs' supervisors (before any check), the checks' threads and the runs'
    // supervisors; whatever they hit is named, never a bare system error.
    const std::string names[] = {
        "could not start the thread that waits for the runs' supervisors: ",
        "could not start the thread that runs the check: ",
        "the suite could not start the run's supervisor: ",
    };
    std::set<std::string> seen;
    std::vector<std::string> whens;
    for (int when = 1; when <= 6; ++when) {
        whens.push_back(std::to_string(when));
        whens.push_back(std::to_string(when) + "+");
    }
    for (const std::string& when : whens) {
        launcher = failing_call("clone3", "EAGAIN", when);
        if (launcher.empty())
            GTEST_SKIP() << "strace is missing or cannot trace here";
        const Ended ended = run({"--format", "json", "--threads", "3"}, untraced_leaks());
        const std::string shown = "clone3 when=" + when;
        EXPECT_TRUE(ended.exit_code == 0 || ended.exit_code == 101)
            << shown << ": signal " << ended.signal << "\n"
            << ended.err;
        std::vector<std::string> told = {ended.err};
        for (const auto& [name, message] : messages(ended))
            told.push_back(message);
        for (const std::string& text : told) {
            for (const std::string& name : names) {
                if (text.find(name + "Resource temporarily unavailable") != std::string::npos)
                    seen.insert(name);
            }
        }
        for (const auto& [name, message] : messages(ended)) {
            if (message.find("Resource temporarily unavailable") != std::string::npos) {
                EXPECT_NE(message.find("could not start"), std::string::npos)
                    << shown << ", " << name << ": " << message;
            }
        }
        EXPECT_TRUE(temp_base_is_empty()) << shown << ":\n" << ended.err;
        empty_temp_base();
    }
    for (const std::string& name : names)
        EXPECT_EQ(seen.count(name), 1u) << "no round named \"" << name << "...\"";
}

TEST_F(SuiteUnderFaults, AFailedCallWhileARunEndsIsThatErrorAndNoSupervisorIsKilledForIt) {
    // One call at a time fails, the `when`-th of its kind in each process and thread: somewhere
    // among them the one that awaits the supervisor's end. Whatever it hits, nothing hangs, no
    // error turns into a time-out, and every home goes.
    struct Case {
        std::string call;
        std::string error;
        int first_when;  // the dynamic loader's reads come first
        std::string text;
    };
    const Case cases[] = {
        {"poll", "ENOMEM", 1, "could not be awaited as the run ended: Cannot allocate memory"},
        {"read", "EIO", 6, "could not be awaited as the run ended: Input/output error"},
    };
    for (const Case& failure : cases) {
        // AddressSanitizer's runtime reads files of its own all along, and a read failed there
        // ends the process before the suite could say a word.
        if (kAddressSanitizer && failure.call == "read")
            continue;
        bool named = false;
        for (int when = failure.first_when; when <= failure.first_when + 12; ++when) {
            launcher = failing_call(failure.call, failure.error, std::to_string(when));
            if (launcher.empty())
                GTEST_SKIP() << "strace is missing or cannot trace here";
            const auto began = std::chrono::steady_clock::now();
            const Ended ended = run({"--format", "json", "--threads", "1"}, untraced_leaks());
            const auto took = std::chrono::steady_clock::now() - began;
            const std::string shown = failure.call + " when=" + std::to_string(when);
            EXPECT_TRUE(ended.exit_code == 0 || ended.exit_code == 101)
                << shown << ": signal " << ended.signal << "\n"
                << ended.err;
            EXPECT_LT(took, std::chrono::seconds(3)) << shown;
            for (const auto& [name, message] : messages(ended)) {
                EXPECT_EQ(message.find("could not be killed"), std::string::npos)
                    << shown << ", " << name << ": " << message;
                named = named || message.find(failure.text) != std::string::npos;
            }
            EXPECT_TRUE(temp_base_is_empty()) << shown << ":\n" << ended.err;
            empty_temp_base();
        }
        EXPECT_TRUE(named) << failure.call << ": no round named " << failure.text;
    }
}

TEST_F(SuiteUnderFaults, AnOrdinaryUserRunsACopyOfTheSuiteAloneFromAFolderOnlyTheyCanEnter) {
    // Installed as a user installs it: the suite's one file copied into a private folder, the
    // build folder out of reach (it may well be, as under /root), nothing beside it but the tool.
    const char* setpriv = "/usr/bin/setpriv";
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start the suite as another user";
    if (!fs::exists(setpriv))
        GTEST_SKIP() << setpriv << " is missing: the suite cannot be started as another user";
    const fs::path installed = scratch() / "private";
    fs::create_directories(installed);
    fs::copy_file(suite_e2e::kSuite, installed / "intake-checks");
    fs::copy_file(kFakeJex, installed / "jex");
    for (const fs::path& path :
         {scratch(), temp_base, pids, installed, installed / "jex", installed / "intake-checks"})
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    fs::permissions(installed, fs::perms::owner_all);
    launcher = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

    StartedSuite::start({.args = {"--format", "json", "--threads", "3"},
                         .env = {{"INTAKE_BIN_jex", kUnset}},
                         .suite = (installed / "intake-checks").string()});
    const Ended ended = wait_for_end();
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    EXPECT_EQ(recorded("tool").size(), 3u);
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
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
