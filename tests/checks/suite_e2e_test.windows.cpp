// The end-to-end cases that only Windows has: programs the system refuses, 32-bit exit codes,
// temporary directories from TMP and TEMP, the UTF-16 command line, descendants held in the
// run's job, and Ctrl-C.

#include "tests/checks/suite_e2e.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/error.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "tests/support/file_bytes.hpp"

namespace suite_e2e {
namespace {

TEST_F(SuiteEndToEnd, AFileThatIsNoProgramFailsWithSpawnJex) {
    const fs::path not_a_program = scratch() / "jex.exe";
    std::ofstream(not_a_program) << "not a program";
    const SuiteRun run = run_suite({"--format", "json"},
                                   {{"INTAKE_BIN_jex", intake::text::path_to_utf8(not_a_program)}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string expected = "spawn jex: " + intake::Error::os(ERROR_BAD_EXE_FORMAT).debug();
    for (const char* name : kCheckNames)
        EXPECT_EQ(run.check(name)["message"], expected) << name;
    EXPECT_TRUE(temp_base_is_empty());
}

// A script cannot start by itself on Windows: the hint gives the setting that starts it, with no
// word of #! lines; for npm's shell script, the jex.cmd npm puts beside it. A file that is no
// program and no script the hint knows gets none.
TEST_F(SuiteEndToEnd, AScriptJexGetsTheSettingThatStartsIt) {
    const std::string runner = "set INTAKE_TARGET_X86_64_W64_MINGW32_RUNNER=";
    struct Case {
        const char* folder;
        const char* name;
        const char* content;
        std::string hint;  // what follows the quoted path; empty: no hint at all
    };
    const Case cases[] = {
        {"js", "jex.js", "console.log('NEW-ALARM-SCHEDULED')\n",
         " is a JavaScript file: " + runner + "node"},
        {"py", "jex.py", "print('NEW-ALARM-SCHEDULED')\n",
         " is a Python script: " + runner + "py (the Python launcher)"},
        {"ps1", "jex.ps1", "echo NEW-ALARM-SCHEDULED\n",
         " is a PowerShell script: " + runner +
             "powershell -NoProfile -ExecutionPolicy Bypass -File"},
        {"env", "jex", "#!/usr/bin/env python3\nprint('NEW-ALARM-SCHEDULED')\n",
         " is a script for python3, which Windows does not start by itself: " + runner + "python3"},
        {"sh", "jex", "#!/bin/sh\r\necho NEW-ALARM-SCHEDULED\r\n",
         " is a script for sh, which Windows does not start by itself: " + runner + "sh"},
        {"exe", "jex.exe", "echo NEW-ALARM-SCHEDULED\n", ""},
        {"plain", "jex", "echo NEW-ALARM-SCHEDULED\n", ""},
    };
    for (const auto& [folder, name, content, hint] : cases) {
        SCOPED_TRACE(name);
        fs::create_directory(scratch() / folder);
        const fs::path script = scratch() / folder / name;
        std::ofstream(script, std::ios::binary) << content;
        const std::string path = intake::text::path_to_utf8(script);
        const SuiteRun run = run_suite({"--format", "json", "--exact", "stdin_body_accepted"},
                                       {{"INTAKE_BIN_jex", path}});
        EXPECT_EQ(run.exit_code, 101);
        const std::string expected = hint.empty() ? "" : intake::text::debug_quoted(path) + hint;
        EXPECT_EQ(run.check("stdin_body_accepted")["hint"], expected) << run.out;
        EXPECT_EQ(run.out.find("#!"), std::string::npos) << run.out;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

// npm's shell script, named as Git Bash users name it (cygpath -m, forward slashes): the hint
// gives the whole setting for the jex.cmd beside it, and that setting passes every check.
TEST_F(SuiteEndToEnd, NpmsShellShimPointsAtTheJexCmdBesideIt) {
    const fs::path bin = scratch() / "John Doe" / "proj" / "node_modules" / ".bin";
    fs::create_directories(bin);
    fs::copy_file(kFakeJex, bin / "fake_jex.exe");
    std::ofstream(bin / "jex", std::ios::binary)
        << "#!/bin/sh\nexec node \"$basedir/../jex/cli.js\" \"$@\"\n";
    std::ofstream(bin / "jex.cmd", std::ios::binary) << "@\"%~dp0fake_jex.exe\" %*\r\n";
    std::string shim = intake::text::path_to_utf8(bin / "jex");
    std::replace(shim.begin(), shim.end(), '\\', '/');

    const SuiteRun refused = run_suite({"--format", "json", "--exact", "stdin_body_accepted"},
                                       {{"INTAKE_BIN_jex", shim}});
    EXPECT_EQ(refused.exit_code, 101);
    const std::string hint = refused.check("stdin_body_accepted")["hint"];
    const std::string setting = "set INTAKE_BIN_jex=" + shim + ".cmd";
    EXPECT_EQ(hint, intake::text::debug_quoted(shim) +
                        " is a shell script, which Windows does not start; the batch file "
                        "beside it starts the same: " +
                        setting);

    const SuiteRun run = run_suite({"--format", "json"},
                                   {{"INTAKE_BIN_jex", setting.substr(setting.find('=') + 1)}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* name : kCheckNames)
        EXPECT_EQ(run.check(name)["outcome"], "passed") << name << "\n" << run.out;
    EXPECT_TRUE(temp_base_is_empty());
}

// A jex.cmd that hands its arguments on to our jex, as npm's shims do, in folders whose names
// cmd.exe would act on were they not quoted, with such a temporary folder for the homes (the
// message file's path is an argument): every check passes, named by itself or under "cmd /c".
TEST_F(SuiteEndToEnd, AJexCmdShimPassesEveryCheckWhereverItAndTheTemporaryFolderLie) {
    temp_base = scratch() / fs::path(u8"temp &^()! \u00e9t\u00e9 x,y;z=w");
    ASSERT_TRUE(fs::create_directory(temp_base));
    const fs::path our_jex = fs::path(kSuite).parent_path() / "jex.exe";
    for (const char8_t* folder :
         {u8"John Doe/proj/node_modules/.bin", u8"a&b ^c (d) !e! \u00e9t\u00e9 \u65e5\u672c"}) {
        const fs::path bin = scratch() / fs::path(folder);
        fs::create_directories(bin);
        fs::copy_file(our_jex, bin / "jex.exe");
        std::ofstream(bin / "jex.cmd", std::ios::binary) << "@\"%~dp0jex.exe\" %*\r\n";
        std::string shim = intake::text::path_to_utf8(bin / "jex.cmd");
        std::replace(shim.begin(), shim.end(), '\\', '/');
        for (const char* runner : {"", "cmd /c"}) {
            SCOPED_TRACE(shim + " under \"" + runner + "\"");
            std::map<std::string, std::string> env = {{"INTAKE_BIN_jex", shim}};
            if (*runner != '\0')
                env.emplace("INTAKE_TARGET_X86_64_W64_MINGW32_RUNNER", runner);
            const SuiteRun run = run_suite({"--format", "json"}, env);
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
            for (const char* name : kCheckNames)
                EXPECT_EQ(run.check(name)["outcome"], "passed") << name << "\n" << run.out;
            EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
        }
    }
}

// What each check sent reaches the program a jex.cmd hands %1..%9 to byte for byte, from a
// folder and with a temporary folder whose names cmd.exe would act on. (The fake reads its
// arguments in the ANSI code page, so these names keep to ASCII; our jex above takes the rest.)
TEST_F(SuiteEndToEnd, AJexCmdHandsOnExactlyWhatEachCheckSent) {
    temp_base = scratch() / "temp &^()! x,y;z=w";
    ASSERT_TRUE(fs::create_directory(temp_base));
    const fs::path bin = scratch() / "a&b ^c (d) !e!";
    fs::create_directories(bin);
    fs::copy_file(kFakeJex, bin / "fake_jex.exe");
    std::ofstream(bin / "jex.cmd", std::ios::binary)
        << "@\"%~dp0fake_jex.exe\" %1 %2 %3 %4 %5 %6 %7 %8 %9\r\n";
    const fs::path record = scratch() / "record";
    fs::create_directory(record);
    const auto split = [](const std::string& joined) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = joined.find('\0', start)) != std::string::npos;
             start = end + 1) {
            parts.push_back(joined.substr(start, end - start));
        }
        return parts;
    };
    const std::vector<std::string> common = {"new-alarm", "test-id", "+1h"};
    for (const char* check : kCheckNames) {
        SCOPED_TRACE(check);
        const SuiteRun run =
            run_suite({"--format", "json", "--exact", check},
                      {{"INTAKE_BIN_jex", intake::text::path_to_utf8(bin / "jex.cmd")},
                       {"FAKE_JEX_RECORD", intake::text::path_to_utf8(record)}});
        EXPECT_EQ(run.check(check)["outcome"], "passed") << run.out;
        const std::string home = split(test_support::read_file_bytes(record / "env") + '\0').at(0);
        std::vector<std::string> sent = common;
        if (std::string_view(check) == "message_file_body_accepted")
            sent.insert(sent.end(), {"--message-file", home + "\\msg.txt"});
        if (std::string_view(check) == "positional_mangled_body_rejected")
            sent.insert(sent.end(), {"--", "C:/Program Files/Git/gsd-plan-phase 19"});
        EXPECT_EQ(split(test_support::read_file_bytes(record / "args")), sent);
        EXPECT_TRUE(home.starts_with(intake::text::path_to_utf8(temp_base))) << home;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

// A '%' in the temporary folder reaches the message file check's argument, which cmd.exe
// cannot be given as written: that check fails before the batch file runs, saying why and what
// to do; the others pass.
TEST_F(SuiteEndToEnd, WhatCmdExeCannotPassFailsOnlyTheCheckThatGivesIt) {
    temp_base = scratch() / "temp 100%";
    ASSERT_TRUE(fs::create_directory(temp_base));
    const fs::path bin = scratch() / "tools";
    fs::create_directories(bin);
    fs::copy_file(kFakeJex, bin / "fake_jex.exe");
    std::ofstream(bin / "jex.cmd", std::ios::binary)
        << "@echo ran>>\"%~dp0ran\"\r\n@\"%~dp0fake_jex.exe\" %*\r\n";
    const std::string shim = intake::text::path_to_utf8(bin / "jex.cmd");
    const SuiteRun run =
        run_suite({"--format", "json", "--threads", "1"}, {{"INTAKE_BIN_jex", shim}});
    EXPECT_EQ(run.exit_code, 101);
    JsonObject failed = run.check("message_file_body_accepted");
    EXPECT_EQ(failed["outcome"], "failed");
    const std::string message = failed["message"];
    EXPECT_TRUE(
        message.starts_with("spawn jex: Custom { kind: InvalidInput, error: \"cmd.exe "
                            "cannot start "))
        << message;
    EXPECT_NE(message.find(" with its argument 5, "), std::string::npos) << message;
    EXPECT_NE(message.find("holds a '%', which cmd.exe expands as %NAME% even inside quotes"),
              std::string::npos)
        << message;
    EXPECT_EQ(failed["hint"], "cmd.exe cannot hand that on to " + intake::text::debug_quoted(shim) +
                                  " exactly: name the program it starts in INTAKE_BIN_jex, or, "
                                  "for a path under the temporary folder, set TEMP to a folder "
                                  "whose path holds no '%'");
    EXPECT_EQ(run.check("positional_mangled_body_rejected")["outcome"], "passed") << run.out;
    EXPECT_EQ(run.check("stdin_body_accepted")["outcome"], "passed") << run.out;
    // The other two ran it; the refused one did not.
    std::ifstream ran(bin / "ran");
    int runs = 0;
    for (std::string line; std::getline(ran, line);)
        ++runs;
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(temp_base_is_empty());
}

// NUL, the usual way to throw a report away, is written into: it is a device, and a rename over
// it would fail the run.
TEST_F(SuiteEndToEnd, AJunitReportIntoNulIsThrownAway) {
    for (const char* device : {"NUL", "nul"}) {
        const SuiteRun run =
            run_suite({"--junit", device, "--format", "json"}, {{"INTAKE_BIN_jex", kFakeJex}});
        EXPECT_EQ(run.exit_code, 0) << device << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, "") << device;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back().at("passed"), "3");
    }
}

TEST_F(SuiteEndToEnd, ACrashedToolShowsItsWholeExitCode) {
    // What a tool that dies of an access violation exits with.
    const SuiteRun run = run_fake({{"FAKE_JEX_EXIT", "3221225477"}, {"FAKE_JEX_STDERR", ""}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string status = "ExitStatus(ExitStatus(3221225477))";
    EXPECT_EQ(run.check("message_file_body_accepted")["message"],
              "expected success; status=" + status + " stderr=");
    EXPECT_EQ(run.check("positional_mangled_body_rejected")["message"],
              "expected rejection diagnostic; stderr=");
    EXPECT_EQ(run.check("stdin_body_accepted")["message"],
              "expected success; status=" + status + " stdout= stderr=");
}

// A temporary directory whose path has spaces and letters beyond ASCII and beyond the ANSI code
// page: the homes are made there, and our jex, given paths inside them, passes every check.
TEST_F(SuiteEndToEnd, ATemporaryDirectoryWithSpacesAndNonAsciiLettersServesEveryCheck) {
    temp_base = scratch() / fs::path(u8"temp dir \u00e9t\u00e9 \u0436\u0443\u043a \u65e5\u672c");
    ASSERT_TRUE(fs::create_directory(temp_base));

    // The homes appear in it while tools that never exit run.
    bool homes_seen = false;
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!homes_seen && std::chrono::steady_clock::now() < until) {
            std::error_code error;
            homes_seen = !fs::is_empty(temp_base, error) && !error;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const SuiteRun hanging =
        run_fake({{"FAKE_JEX_HANG", "1"}, {"INTAKE_RUN_TIMEOUT", "2"}}, {"--threads", "3"});
    watcher.join();
    EXPECT_TRUE(homes_seen) << "no home was made under " << intake::text::path_to_utf8(temp_base)
                            << "\n"
                            << hanging.out;
    EXPECT_TRUE(temp_base_is_empty());

    const SuiteRun run = run_suite({"--format", "json"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* name : kCheckNames)
        EXPECT_EQ(run.check(name)["outcome"], "passed") << name << "\n" << run.out;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
}

TEST_F(SuiteEndToEnd, ArgumentsBeyondTheAnsiCodePageArriveWhole) {
    // The narrow argv would hold "?" for each of these letters.
    const std::string option = "--\xD0\xB6\xE6\x97\xA5\xE6\x9C\xAC";
    const SuiteRun run = run_fake({}, {option});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err, "intake-checks: error: unknown option \"" + option + "\" (try --help)\n");
}

// Whether the process of that id ends within 2 s (or has ended already).
bool ends_soon(DWORD pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    const bool ended = ::WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

TEST_F(SuiteEndToEnd, ADescendantHoldingTheOutputIsKilledAtTheLimitAndNamed) {
    const fs::path pids = scratch() / "pids";
    fs::create_directory(pids);
    const SuiteRun run = run_fake({{"FAKE_JEX_LINGER", "1"},
                                   {"FAKE_JEX_PIDS", intake::text::path_to_utf8(pids)},
                                   {"INTAKE_RUN_TIMEOUT", "1"}});
    EXPECT_EQ(run.exit_code, 101) << run.err;
    // The fake exits as the contract asks: 2 for the mangled body, else 0.
    const std::pair<const char*, int> codes[] = {{"message_file_body_accepted", 0},
                                                 {"positional_mangled_body_rejected", 2},
                                                 {"stdin_body_accepted", 0}};
    for (const auto& [name, code] : codes) {
        EXPECT_EQ(run.check(name)["message"],
                  "spawn jex: Custom { kind: TimedOut, error: \"fake_jex exited with code " +
                      std::to_string(code) +
                      ", but a process it started still held its output open after 1 s, so "
                      "everything fake_jex started was killed\" } stdout= stderr=" +
                      (code == 2 ? "NEW-ALARM-INVALID: MSYS-mangled body\n"
                                 : "NEW-ALARM-SCHEDULED id=fake due=+1h\n"))
            << name;
    }
    std::vector<std::string> descendants;
    for (const auto& entry : fs::directory_iterator(pids)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("descendant-"))
            continue;
        descendants.push_back(name.substr(name.find('-') + 1));
        const auto pid = static_cast<DWORD>(std::stoul(descendants.back()));
        EXPECT_TRUE(ends_soon(pid)) << "descendant " << pid << " still runs";
    }
    EXPECT_EQ(descendants.size(), 3u);
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    // The job named the descendant before it was killed: its pid, its file, its command line;
    // the tool itself, which had exited, is not among them.
    for (const char* name : kCheckNames) {
        SCOPED_TRACE(name);
        const std::string notes = run.check(name)["notes"];
        const std::size_t at = notes.find("jex left process ");
        ASSERT_NE(at, std::string::npos) << notes;
        EXPECT_EQ(notes.find("jex left process ", at + 1), std::string::npos) << notes;
        const std::string pid = notes.substr(at + 17, notes.find(' ', at + 17) - at - 17);
        EXPECT_NE(std::find(descendants.begin(), descendants.end(), pid), descendants.end())
            << notes;
        EXPECT_NE(notes.find(" running, killed as the run ended: "), std::string::npos) << notes;
        EXPECT_NE(notes.find("fake_jex.exe, command line: \""), std::string::npos) << notes;
    }
}

// The process that started the process `pid`; 0 when there is no such process.
DWORD parent_of(DWORD pid) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid)
            parent = entry.th32ParentProcessID;
    }
    ::CloseHandle(snapshot);
    return parent;
}

// The tools' process ids, from the files FAKE_JEX_PIDS has them write.
std::vector<DWORD> recorded_tools(const fs::path& pids) {
    std::vector<DWORD> found;
    for (const auto& entry : fs::directory_iterator(pids)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tool-"))
            found.push_back(static_cast<DWORD>(std::stoul(name.substr(5))));
    }
    return found;
}

BOOL WINAPI swallow_console_event(DWORD) {
    return TRUE;
}

// Sends Ctrl-C to the console of the process `pid`, and to nothing else: this process joins
// that console for the moment, with a handler that keeps the event from ending it.
std::optional<std::string> send_ctrl_c_to_console_of(DWORD pid) {
    ::SetConsoleCtrlHandler(swallow_console_event, TRUE);
    ::FreeConsole();
    if (!::AttachConsole(pid))
        return "AttachConsole failed with error " + std::to_string(::GetLastError());
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD error = ::GetLastError();
    ::FreeConsole();
    if (!sent)
        return "GenerateConsoleCtrlEvent failed with error " + std::to_string(error);
    return std::nullopt;
}

TEST_F(SuiteEndToEnd, CtrlCKillsEveryToolRemovesEveryHomeAndFailsTheRun) {
    const fs::path pids = scratch() / "pids";
    fs::create_directory(pids);
    SuiteRun run;
    std::thread suite([&] {
        run = run_fake({{"FAKE_JEX_HANG", "1"},
                        {"FAKE_JEX_PIDS", intake::text::path_to_utf8(pids)},
                        {"INTAKE_RUN_TIMEOUT", "600"}},
                       {"--threads", "3"});
    });
    // Until the three tools run.
    std::vector<DWORD> tools;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((tools = recorded_tools(pids)).size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(tools.size(), 3u) << "the tools did not all start";
    const DWORD suite_pid = parent_of(tools.front());
    ASSERT_NE(suite_pid, 0u);
    const auto failed_to_send = send_ctrl_c_to_console_of(suite_pid);
    EXPECT_FALSE(failed_to_send) << *failed_to_send;
    suite.join();

    EXPECT_EQ(run.exit_code, 101) << run.err;
    for (const char* name : kCheckNames) {
        EXPECT_EQ(run.check(name)["message"],
                  std::string("spawn jex: Custom { kind: Interrupted, error: \"the run was "
                              "interrupted by Ctrl-C; fake_jex and everything it started were "
                              "killed\" } stdout= stderr=") +
                      (std::string(name) == "positional_mangled_body_rejected"
                           ? "NEW-ALARM-INVALID: MSYS-mangled body\n"
                           : "NEW-ALARM-SCHEDULED id=fake due=+1h\n"))
            << name;
    }
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    for (const DWORD pid : tools)
        EXPECT_TRUE(ends_soon(pid)) << "tool " << pid << " still runs";
}

}  // namespace
}  // namespace suite_e2e
