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
#include "tests/support/test_runs.hpp"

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
// A tool that cannot start keeps the system's own message, and one line after it says what the
// error does not: the likely cause in the file itself.
TEST_F(SuiteEndToEnd, AToolThatCannotStartGetsAHintBeforeItsMessage) {
    struct Case {
        const char* name;
        std::string content;
        fs::perms perms;
        std::string hint;  // after "hint: " and the file's quoted path
    };
    const std::vector<Case> cases = {
        {"crlf", "#!/bin/sh\r\necho hi\r\n", fs::perms::owner_all,
         " names the interpreter \"/bin/sh\\r\", which ends in \\r: the file has CRLF line "
         "ends; give it LF line ends"},
        {"missing-interpreter", "#!/nonexistent/intake-shell -e\necho hi\n", fs::perms::owner_all,
         " names the interpreter \"/nonexistent/intake-shell\", which does not exist"},
        {"no-interpreter-line", "echo hi\n", fs::perms::owner_all,
         " has no #! line: make #!/bin/sh its first line, or run it under its interpreter with "
         "INTAKE_TARGET_"},
        {"not-executable", "#!/bin/sh\necho hi\n", fs::perms::owner_read | fs::perms::owner_write,
         " is not executable: give it execute permission (chmod +x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tool = scratch() / c.name;
        test_support::write_file_bytes(tool, c.content);
        fs::permissions(tool, c.perms);
        const std::string shown = "\"" + tool.string() + "\"";
        const std::string expected =
            (std::string(c.name) == "no-interpreter-line" || std::string(c.name) == "not-executable"
                 ? shown
                 : "the #! line of " + shown) +
            c.hint;

        const SuiteRun human =
            run_suite({"--exact", "stdin_body_accepted"}, {{"INTAKE_BIN_jex", tool.string()}});
        EXPECT_EQ(human.exit_code, 101);
        const std::size_t message = human.out.find("\nmessage:\nspawn jex: ");
        const std::size_t hint = human.out.find("\nhint: " + expected);
        EXPECT_NE(hint, std::string::npos) << human.out;
        // The hint comes first: how the run ended shows before a message of any size.
        EXPECT_NE(message, std::string::npos) << human.out;
        EXPECT_LT(hint, message) << human.out;

        const SuiteRun json = run_suite({"--exact", "stdin_body_accepted", "--format", "json"},
                                        {{"INTAKE_BIN_jex", tool.string()}});
        EXPECT_TRUE(json.check("stdin_body_accepted")["hint"].starts_with(expected)) << json.out;
    }
    // A tool that starts gets no hint, whatever it does.
    const SuiteRun fine = run_suite({}, {{"INTAKE_BIN_jex", kFakeJex}, {"FAKE_JEX_EXIT", "7"}});
    EXPECT_EQ(fine.out.find("\nhint: "), std::string::npos) << fine.out;
}

// A script without a #! line: the hint gives the line for its kind, by its name or else by how
// its lines open, and the runner setting with its value; behind a link, the file to edit.
TEST_F(SuiteEndToEnd, AScriptWithoutAnInterpreterLineGetsTheLineForItsKind) {
    const std::string runner = "INTAKE_TARGET_X86_64_LINUX_GNU_RUNNER";
    struct Case {
        const char* file;         // the script's name in its folder
        std::string content;      // without a #! line
        const char* link;         // the name INTAKE_BIN_jex gives instead, a link to it; or null
        std::string interpreter;  // the runner word; its #! line follows from it
    };
    const Case cases[] = {
        {"jex.js", "process.exit(0)\n", nullptr, "node"},
        {"jex.mjs", "process.exit(0)\n", nullptr, "node"},
        {"jex.cjs", "process.exit(0)\n", nullptr, "node"},
        {"jex.py", "x = 1\n", nullptr, "python3"},
        {"jex", "'use strict';\nconst fs = require('fs');\n", nullptr, "node"},
        {"jex", "\n  import { readFile } from 'node:fs';\n", nullptr, "node"},
        {"jex", "# a comment\nimport sys\nprint(sys.argv)\n", nullptr, "python3"},
        {"jex", "echo hi\n", nullptr, "sh"},
        {"jex.sh", "const=1\n", nullptr, "sh"},
        // npm's bin folder links the name to the package's script.
        {"cli.js", "process.exit(0)\n", "jex", "node"},
        {"cli", "console.log('hi')\n", "jex", "node"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.link ? " behind a link" : ""));
        const fs::path dir = scratch() / ("case" + std::to_string(index++));
        fs::create_directories(dir / "lib");
        const fs::path script = dir / "lib" / c.file;
        test_support::write_file_bytes(script, c.content);
        fs::permissions(script, fs::perms::owner_all);
        fs::path named = script;
        std::string shown = "\"" + script.string() + "\"";
        if (c.link) {
            fs::create_directories(dir / "bin");
            named = dir / "bin" / c.link;
            fs::create_symlink(fs::path("..") / "lib" / c.file, named);
            shown += " (behind the link \"" + named.string() + "\")";
        }
        const std::string line =
            c.interpreter == "sh" ? "#!/bin/sh" : "#!/usr/bin/env " + c.interpreter;
        const SuiteRun run = run_suite({"--exact", "stdin_body_accepted", "--format", "json"},
                                       {{"INTAKE_BIN_jex", named.string()}});
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.check("stdin_body_accepted")["hint"],
                  shown + " has no #! line: make " + line +
                      " its first line, or run it under its interpreter with " + runner + "=" +
                      c.interpreter);
    }
}

// The settings a bare name's hint gives, pasted into sh where the user stands, check the jex
// the shell would have found.
TEST_F(SuiteEndToEnd, TheSettingsABareNamesHintGivesFindTheToolWhenPasted) {
    const fs::path project = scratch() / "project";
    const fs::path bin = project / "node_modules" / ".bin";
    fs::create_directories(bin);
    fs::create_symlink(kFakeJex, bin / "jex");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    const std::string base = temp_base.string();
    auto suite_from = [&](const std::string& script) {
        ::test_support::RunBuilder sh("/bin/sh");
        sh.args({"-c", script, "sh", kSuite}).env("PATH", path).env("TMPDIR", base);
        return sh.time_limit(std::chrono::seconds(60)).run();
    };
    auto failed =
        suite_from("cd '" + project.string() +
                   "' && INTAKE_BIN_jex=jex \"$1\" --exact stdin_body_accepted --format json");
    ASSERT_TRUE(failed) << failed.error().debug();
    const std::string hint = read_report(failed.value().stdout_bytes).at(0)["hint"];
    const std::size_t examples = hint.find(", e.g. ");
    const std::size_t second = hint.find(" or INTAKE_BIN_jex=");
    ASSERT_NE(examples, std::string::npos) << hint;
    ASSERT_NE(second, std::string::npos) << hint;
    const std::vector<std::string> settings = {hint.substr(examples + 7, second - examples - 7),
                                               hint.substr(second + 4)};
    for (const std::string& setting : settings) {
        SCOPED_TRACE(setting);
        auto ran = suite_from("cd '" + project.string() + "' && " + setting +
                              " \"$1\" --exact stdin_body_accepted --format json");
        ASSERT_TRUE(ran) << ran.error().debug();
        EXPECT_EQ(ran.value().status.code(), 0u) << ran.value().stdout_bytes;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

// A temporary directory this user may not write in: root may write anywhere, so only another
// user sees it.
TEST_F(SuiteEndToEnd, AnUnwritableTmpdirIsNamedInTheHint) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write in a folder without write permission";
    const fs::path locked = scratch() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const SuiteRun run = run_fake({{"TMPDIR", locked.string()}});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(run.exit_code, 101);
    for (const char* name : kCheckNames) {
        JsonObject check = run.check(name);
        EXPECT_EQ(check["message"],
                  "called `Result::unwrap()` on an `Err` value: Os { code: 13, kind: "
                  "PermissionDenied, message: \"Permission denied\" }")
            << name;
        EXPECT_EQ(check["hint"], "TMPDIR is \"" + locked.string() +
                                     "\", where this user may not create folders: give the user "
                                     "write permission there, or point TMPDIR at a folder this "
                                     "user can write in");
    }
}

TEST_F(SuiteEndToEnd, KeepHomesLeavesTheFailedChecksHomeAndACommandThatRepeatsItsRun) {
    const std::map<std::string, std::string> tool_env = {
        {"INTAKE_BIN_jex", kFakeJex},
        {"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED id=fake\\n"},
        {"FAKE_JEX_EXIT", "0"},
    };
    const SuiteRun run = run_suite({"--keep-homes", "--threads", "1"}, tool_env);
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;

    const std::vector<std::string> homes = values_after(run.out, "kept home: ");
    const std::vector<std::string> commands = values_after(run.out, "command: ");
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
    ::test_support::RunBuilder by_hand("/bin/sh");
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
    const std::vector<std::string> commands = values_after(run.out, "command: ");
    ASSERT_EQ(commands.size(), 1u) << run.out;
    EXPECT_NE(commands[0].find("HOME='" + shown + "/.tmp"), std::string::npos) << commands[0];
}

TEST_F(SuiteEndToEnd, WithoutKeepHomesNothingStaysAndNoCommandIsPrinted) {
    const SuiteRun run = run_suite({}, {{"INTAKE_BIN_jex", kFakeJex}, {"FAKE_JEX_EXIT", "7"}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out.find("kept home"), std::string::npos) << run.out;
    EXPECT_TRUE(temp_base_is_empty());
}

// A home whose path the shell must quote is still recognised in the failed run's command, and
// the report says that the command names a home that is gone.
TEST_F(SuiteEndToEnd, TheRemovedHomeIsNamedBesideACommandThatQuotesItsPath) {
    temp_base = scratch() / "it's a tmp";
    fs::create_directory(temp_base);
    const SuiteRun run = run_fake({{"FAKE_JEX_EXIT", "7"}}, {"stdin"});
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
    ASSERT_EQ(run.lines.size(), 2u) << run.out;
    const JsonObject& check = run.lines[0];
    ASSERT_TRUE(check.contains("command")) << run.out;
    EXPECT_NE(check.at("command").find("HOME='" + scratch().string() + "/it'\\''s a tmp/.tmp"),
              std::string::npos)
        << check.at("command");
    ASSERT_TRUE(check.contains("notes")) << run.out;
    EXPECT_TRUE(check.at("notes").starts_with("the isolated home the command names, " +
                                              (temp_base / ".tmp").string()))
        << check.at("notes");
    EXPECT_TRUE(temp_base_is_empty());
}

// What stands at the path itself, a link not followed: 'l', 'p' (FIFO), 'c', 'f' or '-' (none).
char entry_kind(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return '-';
    return S_ISLNK(info.st_mode)    ? 'l'
           : S_ISFIFO(info.st_mode) ? 'p'
           : S_ISCHR(info.st_mode)  ? 'c'
           : S_ISREG(info.st_mode)  ? 'f'
                                    : '?';
}

// A JUnit report pointed at something that is not a regular file is written into it and never
// renamed over it; a link is followed and the file it names is replaced, in that file's folder.
// The system's own /dev/stdout and /dev/null come last, and only once the stand-ins for them in
// the scratch folder were left intact: a suite that replaced them would break this machine.
TEST_F(SuiteEndToEnd, AJunitReportGoesIntoWhatThePathNamesAndNeverReplacesIt) {
    const bool root = ::geteuid() == 0;
    const fs::path elsewhere = scratch() / "elsewhere";
    fs::create_directory(elsewhere);

    const fs::path fifo = scratch() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, so that the suite's open neither blocks nor fails, and
    // what it writes can be read back after it ended.
    const int fifo_reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    const fs::path device = scratch() / "null";
    if (root) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    // As /dev/stdout is on Linux.
    const fs::path stdout_link = scratch() / "stdout";
    fs::create_symlink("/proc/self/fd/1", stdout_link);
    const fs::path link = scratch() / "link.xml";
    fs::create_symlink(elsewhere / "report.xml", link);
    test_support::write_file_bytes(elsewhere / "report.xml", "an old report");
    const fs::path dangling = scratch() / "dangling.xml";
    fs::create_symlink(elsewhere / "new.xml", dangling);

    struct Case {
        fs::path junit;
        char kind_after;     // what stands at the path afterwards
        bool xml_on_stdout;  // the report follows the human report on standard output
        fs::path replaced;   // the regular file that now holds the report, if any
        bool needs_root = false;
    };
    const Case cases[] = {
        {fifo, 'p', false, {}},
        {device, 'c', false, {}, true},
        {stdout_link, 'l', true, {}},
        {link, 'l', false, elsewhere / "report.xml"},
        {dangling, 'l', false, elsewhere / "new.xml"},
        {"/dev/stdout", 'l', true, {}},
        {"/dev/null", 'c', false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.junit.string());
        if (c.needs_root && !root) {
            std::cout << "skipped " << c.junit << ": making a character device needs root\n";
            continue;
        }
        const SuiteRun run =
            run_suite({"--junit", c.junit.string()}, {{"INTAKE_BIN_jex", kFakeJex}});
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        ASSERT_EQ(run.err, "");
        ASSERT_EQ(entry_kind(c.junit), c.kind_after);
        const auto report = run.out.find("\nchecks: 3 passed, 0 failed\n");
        ASSERT_NE(report, std::string::npos) << run.out;
        if (c.xml_on_stdout) {
            ASSERT_TRUE(run.out.substr(report).ends_with("</testsuites>\n")) << run.out;
            ASSERT_NE(run.out.find("\n<?xml version=", report), std::string::npos) << run.out;
        } else {
            ASSERT_EQ(run.out.find("<?xml"), std::string::npos) << run.out;
        }
        if (!c.replaced.empty()) {
            ASSERT_TRUE(test_support::read_file_bytes(c.replaced).starts_with("<?xml"));
        }
    }
    std::string from_fifo(1 << 16, '\0');
    const ssize_t got = ::read(fifo_reader, from_fifo.data(), from_fifo.size());
    ::close(fifo_reader);
    ASSERT_GT(got, 0);
    EXPECT_TRUE(from_fifo.starts_with("<?xml")) << from_fifo.substr(0, 100);
    // No scratch file is left beside any of them.
    std::vector<std::string> left;
    for (const fs::path& folder : {scratch(), elsewhere}) {
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"dangling.xml", "elsewhere",  "fifo",   "link.xml",
                                         "new.xml",      "report.xml", "stdout", "tmp"};
    if (root)
        expected.insert(expected.begin() + 5, "null");
    EXPECT_EQ(left, expected);
}

// Without --threads or INTAKE_THREADS, as many checks run at a time as there are CPUs the suite
// may run on, not as the machine has.
TEST_F(SuiteEndToEnd, TheDefaultThreadCountIsTheCpusTheSuiteMayRunOn) {
    if (!fs::exists("/usr/bin/taskset"))
        GTEST_SKIP() << "no taskset here";
    const std::string base = intake::text::path_to_utf8(temp_base);
    auto ran = test_support::RunBuilder("/usr/bin/taskset")
                   .args({"-c", "0", kSuite})
                   .env("INTAKE_BIN_jex", kFakeJex)
                   .env("TMPDIR", base)
                   .time_limit(std::chrono::seconds(60))
                   .run();
    ASSERT_TRUE(ran) << ran.error().debug();
    EXPECT_TRUE(ran.value().stdout_bytes.starts_with("running 3 checks, at most 1 at a time"))
        << ran.value().stdout_bytes;
}

}  // namespace
}  // namespace suite_e2e
