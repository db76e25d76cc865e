// What a tool leaves running when its run ends: each row a small shell script standing in for
// jex that starts something and lets it outlive itself. The suite kills it as always, and every
// report names it: its pid, its program, its command line and the tool's streams it held.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checks/suite_e2e.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/process_probe.hpp"

namespace left_running_test {
namespace {

namespace fs = std::filesystem;
using suite_e2e::JsonObject;
using suite_e2e::kCheckNames;
using suite_e2e::SuiteRun;

// `sh -c "$left" sh ARGS...` starts a process that records itself (in $LEFT_PIDS for the test,
// in the home for the tool) and becomes `sleep ARGS...`; `await_left N` waits until N of them
// have; `contract` answers as jex should.
constexpr const char* kPrelude = R"sh(#!/bin/sh
left=': > "$LEFT_PIDS/left-$$"; echo $$ > "$HOME/left.$$"; mv "$HOME/left.$$" "$HOME/left-$$"; exec sleep "$@"'
await_left() {
  while [ "$(ls "$HOME" | grep -c '^left-')" -lt "$1" ]; do sleep 0.01; done
  for f in "$HOME"/left-*; do
    until [ "$(cat "/proc/${f##*left-}/comm" 2>/dev/null)" = sleep ]; do sleep 0.01; done
  done
}
contract() {
  case "$*" in *gsd-plan-phase*) echo "NEW-ALARM-INVALID: MSYS-mangled body" >&2; exit 2;; esac
  cat > /dev/null
  echo "NEW-ALARM-SCHEDULED" >&2
  exit 0
}
)sh";

// The notes of a report line on what jex left running, one a line.
std::vector<std::string> notes_of(const JsonObject& line) {
    std::vector<std::string> notes;
    if (!line.contains("notes"))
        return notes;
    std::istringstream items(line.at("notes"));
    for (std::string item; std::getline(items, item);) {
        if (item.starts_with("jex left "))
            notes.push_back(item);
    }
    return notes;
}

// The pids the tool's processes wrote into `pids`, by the file names "KIND-PID".
std::vector<long> recorded_pids(const fs::path& pids) {
    std::vector<long> found;
    for (const auto& entry : fs::directory_iterator(pids)) {
        const std::string name = entry.path().filename().string();
        found.push_back(std::stol(name.substr(name.rfind('-') + 1)));
    }
    return found;
}

class LeftRunning : public suite_e2e::SuiteEndToEnd {
  protected:
    void SetUp() override {
        SuiteEndToEnd::SetUp();
        pids = scratch() / "pids";
        fs::create_directories(pids);
    }

    // The script after the prelude, as the jex to check.
    fs::path tool(const std::string& script) {
        const fs::path file = scratch() / "jex";
        test_support::write_file_bytes(file, std::string(kPrelude) + script);
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    SuiteRun run(const std::string& script, std::vector<std::string> args = {"--format", "json"},
                 const char* limit = "60") {
        return run_suite(std::move(args), {{"INTAKE_BIN_jex", tool(script).string()},
                                           {"INTAKE_RUN_TIMEOUT", limit},
                                           {"LEFT_PIDS", pids.string()}});
    }

    // Whatever the tool left is gone, and so is every home.
    void expect_all_gone() {
        for (const long pid : recorded_pids(pids))
            EXPECT_TRUE(test_support::dies_soon(pid, std::chrono::seconds(5))) << pid;
        EXPECT_TRUE(temp_base_is_empty());
    }

    fs::path pids;
};

// One process left: the note of every check names it exactly as the system shows it, and the
// verdict stays what the tool's answers made it.
TEST_F(LeftRunning, EachProcessLeftIsNamedWithItsProgramCommandLineAndStreams) {
    struct Case {
        const char* name;
        const char* script;  // after the prelude
        const char* command_line;
        const char* streams;
        bool passes;
    };
    const Case cases[] = {
        {"a daemon in a subshell, its streams closed",
         R"((sh -c "$left" sh 100 </dev/null >/dev/null 2>&1 &)
await_left 1
contract "$@"
)",
         "sleep 100", "it held none of jex's streams", true},
        {"a double-forked setsid child",
         R"((setsid sh -c "$left" sh 78 </dev/null >/dev/null 2>&1 &)
await_left 1
contract "$@"
)",
         "sleep 78", "it held none of jex's streams", true},
        {"a child holding jex's input",
         R"(exec 3<&0
sh -c "$left" sh 100 <&3 3<&- >/dev/null 2>&1 &
await_left 1
echo "NEW-ALARM-SCHEDULED" >&2
case "$*" in *gsd-plan-phase*) echo "MSYS-mangled" >&2; exit 2;; esac
exit 0
)",
         "sleep 100", "it held jex's stdin", true},
        {"a child holding stderr, cut off at the time limit",
         R"(sh -c "$left" sh 100 </dev/null >/dev/null &
await_left 1
contract "$@"
)",
         "sleep 100", "it held jex's stderr", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pids);
        fs::create_directories(pids);
        const SuiteRun ran = run(c.script, {"--format", "json"}, "1");
        EXPECT_EQ(ran.exit_code, c.passes ? 0 : 101) << ran.out << ran.err;
        const std::vector<long> left = recorded_pids(pids);
        ASSERT_EQ(left.size(), 3u) << ran.out;
        for (const char* name : kCheckNames) {
            SCOPED_TRACE(name);
            const JsonObject line = ran.check(name);
            EXPECT_EQ(line.contains("outcome") ? line.at("outcome") : "",
                      c.passes ? "passed" : "failed");
            const std::vector<std::string> notes = notes_of(line);
            ASSERT_EQ(notes.size(), 1u) << ran.out;
            const std::string& note = notes[0];
            const std::string pid_text = note.substr(note.find("process ") + 8);
            const long pid = std::stol(pid_text);
            EXPECT_NE(std::find(left.begin(), left.end(), pid), left.end()) << note;
            const std::string expected =
                "jex left process " + std::to_string(pid) + " running, killed as the run ended: ";
            EXPECT_TRUE(note.starts_with(expected)) << note;
            EXPECT_NE(note.find("sleep, command line: " + std::string(c.command_line) + "; "),
                      std::string::npos)
                << note;
            EXPECT_TRUE(note.ends_with(c.streams)) << note;
        }
        expect_all_gone();
    }
}

// A process that made itself not dumpable keeps its file and its descriptors from another
// process of its user (root sees them all the same): the note says what it could not see.
TEST_F(LeftRunning, WhatANonDumpableProcessHidesIsSaidToBeUnseen) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every process's /proc entries";
    // prctl(PR_SET_DUMPABLE, 0): system call 157 on x86-64.
    const SuiteRun ran = run(
        R"((perl -e 'syscall(157, 4, 0, 0, 0, 0); open(my $f, ">", "$ENV{HOME}/ready"); close $f; sleep 100' </dev/null >/dev/null 2>&1 &)
until [ -e "$HOME/ready" ]; do sleep 0.01; done
contract "$@"
)",
        {"--format", "json", "--exact", "stdin_body_accepted"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    const std::vector<std::string> notes = notes_of(ran.check("stdin_body_accepted"));
    ASSERT_EQ(notes.size(), 1u) << ran.out;
    EXPECT_NE(notes[0].find(" running, killed as the run ended: perl (its name: its file could "
                            "not be seen), command line: perl -e "),
              std::string::npos)
        << notes[0];
    EXPECT_TRUE(notes[0].ends_with(
        "; whether it held jex's streams could not be seen: Permission denied (os error 13)"))
        << notes[0];
}

TEST_F(LeftRunning, AHundredChildrenCostTwentyNotesAndACount) {
    const SuiteRun ran = run(R"(i=0
while [ $i -lt 100 ]; do
  sh -c "$left" sh 100 </dev/null >/dev/null 2>&1 &
  i=$((i + 1))
done
await_left 100
contract "$@"
)",
                             {"--format", "json", "--threads", "1"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    for (const char* name : kCheckNames) {
        SCOPED_TRACE(name);
        const std::vector<std::string> notes = notes_of(ran.check(name));
        ASSERT_EQ(notes.size(), 21u) << ran.out;
        for (std::size_t i = 0; i < 20; ++i)
            EXPECT_TRUE(notes[i].starts_with("jex left process ")) << notes[i];
        EXPECT_EQ(notes[20], "jex left 80 more processes running, not named here; all were killed");
    }
    expect_all_gone();
}

TEST_F(LeftRunning, AToolThatLeavesNothingGetsNoNote) {
    const SuiteRun ran = run("contract \"$@\"\n");
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    for (const char* name : kCheckNames)
        EXPECT_FALSE(ran.check(name).contains("notes")) << ran.out;
    const SuiteRun human = run("contract \"$@\"\n", {});
    EXPECT_EQ(human.out.find("passing checks"), std::string::npos) << human.out;
}

constexpr const char* kDaemon =
    R"((sh -c "$left" sh 100 </dev/null >/dev/null 2>&1 &)
await_left 1
)";

// A passing check with such a note is shown in every report, not only in JSON.
TEST_F(LeftRunning, EveryReportShowsTheNotesOfAPassingCheck) {
    const std::string script = std::string(kDaemon) + "contract \"$@\"\n";
    const fs::path junit = scratch() / "report.xml";
    const SuiteRun human =
        run(script, {"--exact", "stdin_body_accepted", "--junit", junit.string()});
    EXPECT_EQ(human.exit_code, 0) << human.out << human.err;
    EXPECT_NE(human.out.find("\n---- stdin_body_accepted ----\ncommand: "), std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("\nnote: jex left process "), std::string::npos) << human.out;
    const std::string xml = test_support::read_file_bytes(junit);
    EXPECT_NE(xml.find("note: jex left process "), std::string::npos) << xml;

    const SuiteRun tap = run(script, {"--exact", "stdin_body_accepted", "--format", "tap"});
    EXPECT_EQ(tap.exit_code, 0) << tap.out << tap.err;
    EXPECT_NE(tap.out.find("ok 1 - stdin_body_accepted\n"), std::string::npos) << tap.out;
    EXPECT_NE(tap.out.find("  notes:\n    - \"jex left process "), std::string::npos) << tap.out;
    expect_all_gone();
}

// With --leftovers fail a check that met its expectations fails for what was left; one that
// failed already keeps its own message and gets the notes.
TEST_F(LeftRunning, LeftoversFailMakesAPassingCheckFailAndKeepsAnEarlierFailure) {
    const SuiteRun passing = run(std::string(kDaemon) + "contract \"$@\"\n",
                                 {"--format", "json", "--leftovers", "fail"});
    EXPECT_EQ(passing.exit_code, 101) << passing.out << passing.err;
    for (const char* name : kCheckNames) {
        SCOPED_TRACE(name);
        const JsonObject line = passing.check(name);
        EXPECT_EQ(line.contains("outcome") ? line.at("outcome") : "", "failed");
        const std::string message = line.contains("message") ? line.at("message") : "";
        EXPECT_TRUE(message.starts_with("jex left 1 process running when its run ended: "))
            << message;
        EXPECT_NE(message.find(" (sleep)"), std::string::npos) << message;
        EXPECT_NE(message.find("--leftovers note"), std::string::npos) << message;
        EXPECT_EQ(line.contains("ending") ? line.at("ending") : "", "check");
        EXPECT_EQ(notes_of(line).size(), 1u);
    }
    expect_all_gone();

    const SuiteRun failing = run(std::string(kDaemon) + "echo refused >&2\nexit 1\n",
                                 {"--format", "json", "--leftovers", "fail"});
    EXPECT_EQ(failing.exit_code, 101);
    const JsonObject stdin_line = failing.check("stdin_body_accepted");
    EXPECT_EQ(stdin_line.contains("message") ? stdin_line.at("message") : "",
              "expected success; status=ExitStatus(ExitStatus(1)) stdout= stderr=refused\n");
    EXPECT_EQ(notes_of(stdin_line).size(), 1u) << failing.out;
    expect_all_gone();
}

TEST_F(LeftRunning, LeftoversTakesNoteOrFailOnly) {
    const SuiteRun ran = run("contract \"$@\"\n", {"--leftovers", "always"});
    EXPECT_EQ(ran.exit_code, 101);
    EXPECT_EQ(ran.err,
              "intake-checks: error: unknown value \"always\" for --leftovers: expected note or "
              "fail (try --help)\n");
}

}  // namespace
}  // namespace left_running_test
