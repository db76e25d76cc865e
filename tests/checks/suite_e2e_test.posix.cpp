// The end-to-end cases that only POSIX has: file modes.

#include "tests/checks/suite_e2e.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "tests/support/file_bytes.hpp"

namespace suite_e2e {
namespace {

TEST_F(SuiteEndToEnd, AToolThatCannotBeStartedFailsWithSpawnJex) {
    const fs::path not_executable = scratch() / "jex";
    std::ofstream(not_executable) << "not a program";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    const SuiteRun run =
        run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", not_executable.string()}});
    EXPECT_EQ(run.exit_code, 101);
    for (const char* name : kCheckNames) {
        EXPECT_EQ(
            run.check(name)["message"],
            R"(spawn jex: Os { code: 13, kind: PermissionDenied, message: "Permission denied" })")
            << name;
    }
}

// The value after "PREFIX" on the report's lines, one per line that has it.
std::vector<std::string> values_after(const std::string& report, const std::string& prefix) {
    std::vector<std::string> values;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            values.push_back(line.substr(prefix.size()));
    }
    return values;
}

// A tool that says it scheduled whatever it is given fails only the check that wants a
// refusal. Its home stays, and the printed command, pasted into sh, gives the tool the same
// arguments, environment and standard input, and so the same result.
TEST_F(SuiteEndToEnd, KeepHomesLeavesTheFailedChecksHomeAndACommandThatRepeatsItsRun) {
    const std::map<std::string, std::string> tool_env = {
        {"INTAKE_BIN_jex", kFakeJex},
        {"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED id=fake\\n"},
        {"FAKE_JEX_EXIT", "0"},
    };
    const SuiteRun run = run_suite({"--keep-homes", "--threads", "1"}, tool_env);
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;

    const std::vector<std::string> homes = values_after(run.out, "kept home: ");
    const std::vector<std::string> commands = values_after(run.out, "run it again: ");
    ASSERT_EQ(homes.size(), 1u) << run.out;
    ASSERT_EQ(commands.size(), 1u) << run.out;
    const fs::path home = homes[0];
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp_base))
        left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{home}) << "only the failed check's home stays";
    EXPECT_TRUE(fs::exists(home / ".claude" / "settings.json"));

    // Once by the suite without a record, now by hand with one.
    const fs::path record = scratch() / "record";
    fs::create_directory(record);
    intake::process::Command by_hand("/bin/sh");
    by_hand.args({"-c", commands[0]}).env("FAKE_JEX_RECORD", record.string());
    for (const auto& [name, value] : tool_env)
        by_hand.env(name, value);
    // Not the suite's environment: the command itself must point the tool into the home.
    by_hand.env("HOME", "/nonexistent").env("QOR_HOME", "/nonexistent");
    auto repeated = by_hand.time_limit(std::chrono::seconds(30)).run();
    ASSERT_TRUE(repeated) << repeated.error().debug();
    EXPECT_EQ(repeated.value().status.code(), 0u) << repeated.value().stderr_bytes;
    EXPECT_EQ(repeated.value().stderr_bytes, "NEW-ALARM-SCHEDULED id=fake\n");

    std::string expected_args;
    for (const char* arg :
         {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"})
        expected_args += std::string(arg) + '\0';
    EXPECT_EQ(test_support::read_file_bytes(record / "args"), expected_args);
    EXPECT_EQ(test_support::read_file_bytes(record / "stdin"), "");
    EXPECT_EQ(test_support::read_file_bytes(record / "env"),
              home.string() + '\0' + home.string() + '\0' + (home / "qor").string());
}

// A TMPDIR whose name holds a line break and an escape sequence can neither forge a line of
// the report nor colour the terminal: the kept home and the command show them escaped.
TEST_F(SuiteEndToEnd, KeptHomesAndTheirCommandsStayOneLineWhateverTmpdirHolds) {
    temp_base = scratch() / "tmp\nwarning: forged\x1b[31m";
    fs::create_directory(temp_base);
    const SuiteRun run = run_suite({"--keep-homes", "stdin"},
                                   {{"INTAKE_BIN_jex", kFakeJex}, {"FAKE_JEX_EXIT", "7"}});
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\nwarning: forged"), std::string::npos) << run.out;
    const std::string shown = (scratch() / "tmp\\nwarning: forged\\u{1b}[31m").string();
    const std::vector<std::string> homes = values_after(run.out, "kept home: ");
    ASSERT_EQ(homes.size(), 1u) << run.out;
    EXPECT_TRUE(homes[0].starts_with(shown + "/.tmp")) << homes[0];
    const std::vector<std::string> commands = values_after(run.out, "run it again: ");
    ASSERT_EQ(commands.size(), 1u) << run.out;
    EXPECT_NE(commands[0].find("HOME='" + shown + "/.tmp"), std::string::npos) << commands[0];
}

TEST_F(SuiteEndToEnd, WithoutKeepHomesNothingStaysAndNoCommandIsPrinted) {
    const SuiteRun run = run_suite({}, {{"INTAKE_BIN_jex", kFakeJex}, {"FAKE_JEX_EXIT", "7"}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out.find("kept home"), std::string::npos) << run.out;
    EXPECT_TRUE(temp_base_is_empty());
}

}  // namespace
}  // namespace suite_e2e
