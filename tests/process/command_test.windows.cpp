// process::run() on Windows: the command line, the program lookup, the environment block, exit
// codes, the job that holds everything the program starts, and inherited handles.

#include "process/command.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/interrupt/interrupt.hpp"
#include "base/text/debug_quote.hpp"
#include "base/text/utf16.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/scoped_variable.hpp"
#include "tests/support/windows.hpp"

namespace intake::process {
namespace {

using std::chrono::milliseconds;
using test_support::dies_soon;
using test_support::read_pid;
using testing::child_command;
using testing::CommandInterruptTest;
using testing::run_ok;
using testing::RunBuilder;
using testing::RunOutcome;
using testing::split_at_nul;

// Time limit for runs that are expected to end by themselves, so that a hang fails one test after
// five seconds instead of stopping the suite. Tests about time limits or interrupts set their own
// bounds.
constexpr milliseconds kGuard(5000);

// Throws instead of asserting, because GoogleTest's fatal assertions work only in functions that
// return void. The caller owns the result, and tests keep it in a local that outlives the runs
// using its files.
tempdir::TempDir make_temp_dir() {
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    if (!temp)
        throw std::runtime_error("no temporary directory: " + temp.error().debug());
    return std::move(temp).value();
}

// A copy of the test child under another name, in `directory`.
std::filesystem::path copy_child(const std::filesystem::path& directory,
                                 const std::wstring& file_name) {
    // Missing parents are created too, and a directory that already exists is accepted. copy_file
    // has no overwrite option here, so it throws if the name is already taken: one copy per name
    // and directory.
    std::filesystem::create_directories(directory);
    const std::filesystem::path copy = directory / file_name;
    std::filesystem::copy_file(INTAKE_TEST_CHILD, copy);
    return copy;
}

// Converts from the native wide form. path::string() would go through the active code page, which
// can lose letters such as the euro sign or the Cyrillic ones used below.
std::string utf8(const std::filesystem::path& path) {
    return text::wide_to_utf8(path.native());
}

// Calls `visit` for each process in one snapshot of the system. If no snapshot can be taken it
// calls nothing, so a caller then sees an empty result, not an error.
template <class Visit>
void for_each_process(Visit visit) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        visit(entry);
    }
    ::CloseHandle(snapshot);
}

// The running processes named `file_name` that `parent` started. The name tells them apart
// from whatever may have taken the process id of a parent that is gone.
std::vector<DWORD> children_of(DWORD parent, std::wstring_view file_name) {
    // Process ids are collected, not handles, so nothing here keeps a listed process alive and an
    // id may be out of date by the time the caller uses it.
    std::vector<DWORD> children;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        // Windows keeps the creator's id in the entry after that creator has ended, so this also
        // finds orphans. -1 marks szExeFile as null-terminated, while the view needs its explicit
        // length; TRUE ignores letter case.
        if (entry.th32ParentProcessID == parent &&
            ::CompareStringOrdinal(entry.szExeFile, -1, file_name.data(),
                                   static_cast<int>(file_name.size()), TRUE) == CSTR_EQUAL) {
            children.push_back(entry.th32ProcessID);
        }
    });
    return children;
}

// The name without its directory, since that is all szExeFile holds for children_of() to compare
// with.
std::wstring child_file_name() {
    return std::filesystem::path(INTAKE_TEST_CHILD).filename().native();
}

TEST(CommandRunWindowsTest, AwkwardArgumentsArriveWholeUnderBothWaysOfSplitting) {
    // Backslashes are literal unless a quote follows, and then they must be doubled: a\"b needs
    // three backslashes before its quote, two for the one it has and one to escape the quote. A
    // trailing backslash needs the same care once a closing quote follows it. The empty strings at
    // both ends vanish if they are not quoted.
    const std::vector<std::string> arguments = {
        "",
        " ",
        "\t",
        "two words",
        "tab\there",
        "\"",
        "\"\"",
        "\"quoted\"",
        "a\"b",
        "a\\\"b",
        "a\\\\\"b",
        "a\\\\\\\"b",
        "\\",
        "\\\\",
        "C:\\dir\\",
        "C:\\dir with space\\",
        "C:\\dir\\\\",
        "\\\\server\\share\\",
        "back\\slash in the middle",
        "\\\"leading",
        "a\\ b",
        "\"a b\" c",
        "^&|<>%PATH%!",
        "line\nbreak",
        "\xc3\xa9 \xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "",
    };
    // The same list goes through both modes, because a command line that one splitter reads
    // correctly may be cut differently by another.
    for (const char* mode : {"echo-args", "echo-args-shell32"}) {
        const RunOutcome outcome = run_ok(child_command(mode).args(arguments).time_limit(kGuard));
        EXPECT_TRUE(outcome.status.success()) << mode << ": " << outcome.status.debug();
        // NUL cannot occur inside an argument, so splitting there keeps blanks, line breaks and
        // empty arguments apart. Comparing whole vectors also catches an argument that was lost,
        // added or moved.
        EXPECT_EQ(split_at_nul(outcome.stdout_bytes), arguments) << mode;
    }
}

TEST(CommandRunWindowsTest, AProgramPathWithBlanksAndLettersBeyondAscii) {
    const tempdir::TempDir temp = make_temp_dir();
    // The blanks test the quoting of the program path itself, and the two escaped letters test
    // that the path stays Unicode all the way from UTF-8 to process creation.
    const std::filesystem::path directory = temp.path() / L"dir with blanks \u00e9\u20ac";
    const std::filesystem::path copy = copy_child(directory, L"child copy.exe");
    // With its extension, without (".exe" is added), and with a trailing blank in an argument.
    for (const std::filesystem::path& program : {copy, directory / L"child copy"}) {
        // The first argument keeps its trailing blank only if it is quoted, and the second ends in
        // a backslash, so a mistake in quoting either one would show in the other as well.
        const RunOutcome outcome = run_ok(
            RunBuilder(utf8(program)).arg("echo-args").arg("x ").arg("y\\").time_limit(kGuard));
        EXPECT_EQ(split_at_nul(outcome.stdout_bytes), (std::vector<std::string>{"x ", "y\\"}))
            << utf8(program);
    }
}

TEST(CommandRunWindowsTest, ABareNameIsSearchedInTheChildsPath) {
    const tempdir::TempDir temp = make_temp_dir();
    const std::filesystem::path root = temp.path();
    // A directory that bears the name is passed over, as is a batch file.
    std::filesystem::create_directories(root / L"decoy" / L"intake-test-tool.exe");
    std::ofstream(root / L"batch" / L"intake-test-tool.bat") << "@exit /b 3\r\n";
    // The directory name has a blank and a letter beyond ASCII, so each case that searches here
    // also checks that PATH entries are decoded as UTF-8.
    copy_child(root / L"tools \u00e9", L"intake-test-tool.exe");
    copy_child(root / L"com", L"intake-com-tool.com");

    // `kind` is read only when `code` is empty; the Other in the rows that start is a filler.
    struct Case {
        const char* program;
        std::wstring path;
        std::optional<std::uint32_t> code;  // nullopt: not started
        ErrorKind kind;                     // when not started
    };
    const std::wstring decoy = (root / L"decoy").native();
    const std::wstring batch = (root / L"batch").native();
    const std::wstring tools = (root / L"tools \u00e9").native();
    // The first row must get past the decoy and the empty entry between the two semicolons before
    // it reaches the tool. A directory of the right name therefore must not end the search,
    // although the same decoy on its own is reported as PermissionDenied.
    const Case cases[] = {
        {"intake-test-tool", decoy + L";" + batch + L";;" + tools, 7, ErrorKind::Other},
        // A quoted entry, as PATH may hold one with a semicolon or blanks.
        {"intake-test-tool", L"\"" + tools + L"\"", 7, ErrorKind::Other},
        {"intake-test-tool.exe", tools, 7, ErrorKind::Other},
        {"INTAKE-TEST-TOOL", tools, 7, ErrorKind::Other},
        {"intake-com-tool", (root / L"com").native(), 7, ErrorKind::Other},
        // Found only where it cannot be run: access denied, not "not found".
        {"intake-test-tool", decoy, std::nullopt, ErrorKind::PermissionDenied},
        {"intake-test-tool", batch, std::nullopt, ErrorKind::NotFound},
        {"intake-test-tool", L"", std::nullopt, ErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " in " + text::wide_to_utf8(c.path));
        // The search path is given only to the child, as an override spelled "Path". A lookup that
        // used this process's own PATH would not find the copies in the temporary directory.
        const Result<RunOutcome> outcome = RunBuilder(c.program)
                                               .arg("exit")
                                               .arg("7")
                                               .env("Path", text::wide_to_utf8(c.path))
                                               .time_limit(kGuard)
                                               .run();
        // Exit code 7 comes from the test child's own arguments, so it shows that the copy was
        // really run and received them.
        if (c.code) {
            ASSERT_TRUE(outcome) << outcome.error().debug();
            EXPECT_EQ(outcome.value().status.code(), c.code);
        } else {
            // Fatal, because error() below may be asked for only when the run failed.
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().debug();
        }
    }
}

TEST(CommandRunWindowsTest, AMissingProgramIsAnOsErrorWithTheSystemsText) {
    // The whole debug text is compared, so code, kind and message are all fixed. The message comes
    // from the system, hence two accepted wordings.
    const std::string not_found =
        std::string("Os { code: 2, kind: NotFound, message: \"") +
        test::system_text("The system cannot find the file specified.", "File not found.") + "\" }";
    // Windows has a separate code 3 for a path whose directory is missing, yet the first two must
    // report code 2 like the bare name and the empty one. A caller can thus treat every missing
    // program alike.
    for (const char* program :
         {"C:\\nonexistent-intake-directory\\tool.exe", "C:/nonexistent-intake-directory/tool",
          "intake-no-such-tool-on-the-path-3f9c", ""}) {
        const Result<RunOutcome> outcome = RunBuilder(program).time_limit(kGuard).run();
        ASSERT_FALSE(outcome) << program;
        EXPECT_EQ(outcome.error().debug(), not_found) << program;
    }
}

// Folder names that cmd.exe would act on, were they not quoted: blanks, its command separators
// and escape, '!', the delimiters of a batch file's arguments, letters beyond ASCII.
const wchar_t* const kAwkwardFolders[] = {
    L"John Doe",
    L"a&b ^c (d) !e!",
    L"x,y;z=w",
    L"\u00e9t\u00e9 \u0436\u0443\u043a \u65e5\u672c",
};

// A batch file in `directory`, beside a copy of the test child that it hands its arguments to:
// each of %1..%9 on its own (in the quotes they came in), or all of %* as npm's shims do.
std::filesystem::path write_echo_batch(const std::filesystem::path& directory,
                                       const std::wstring& name, const std::string& arguments) {
    // The test writes two batch files into each folder, and a second copy_file onto child.exe
    // would throw.
    if (!std::filesystem::exists(directory / L"child.exe"))
        copy_child(directory, L"child.exe");
    const std::filesystem::path batch = directory / name;
    // Binary mode keeps the line end as written; text mode would turn it into two carriage returns
    // and a line feed. The '@' stops cmd.exe from echoing the command into the output under test,
    // and %~dp0 is the batch file's own directory with a trailing backslash, so the child is found
    // from any working directory.
    std::ofstream(batch, std::ios::binary)
        << "@\"%~dp0child.exe\" echo-args " << arguments << "\r\n";
    // The path is returned without conversion, so the test can choose its spelling, such as
    // forward slashes.
    return batch;
}

// What a batch file is to get: the checks' own arguments, and ones that cmd.exe acts on outside
// quotes, or splits a batch file's arguments at.
const std::vector<std::string> kBatchArguments = {
    "new-alarm",
    "test-id",
    "+1h",
    "--",
    "C:/Program Files/Git/gsd-plan-phase 19",
    "--message-file",
    "C:\\Users\\John Doe\\AppData\\Local\\Temp\\.tmpAbc123\\msg.txt",
    "",
    " ",
    "\t",
    "two words",
    "a&b",
    "&& exit /b 3",
    "| more",
    "<in >out 2>&1",
    "^",
    "^^a^",
    "(",
    ")",
    "!",
    "!PATH!",
    "a,b;c=d",
    "=",
    "/c",
    "-x",
    "\\\\server\\share\\x",
    "back\\slash in the middle",
    "trailing blank ",
    "\xc3\xa9 \xe2\x82\xac \xd0\xb6",
    "\xf0\x9f\x98\x80",
};

TEST(CommandRunWindowsTest, ABatchFileGetsEachArgumentAsWrittenWhereverItLies) {
    const tempdir::TempDir temp = make_temp_dir();
    // Each folder has its own pair of batch files and its own copy of the child, so both the batch
    // file's path and the path of the program it starts hold the awkward characters.
    for (const wchar_t* folder : kAwkwardFolders) {
        const std::filesystem::path directory = temp.path() / folder;
        SCOPED_TRACE(utf8(directory));
        // A batch file can name nine arguments directly, %1 to %9, which is why the loop further
        // down hands this one at most nine at a time.
        const std::filesystem::path each =
            write_echo_batch(directory, L"each.cmd", "%1 %2 %3 %4 %5 %6 %7 %8 %9");
        // The upper-case name and extension check that a batch file is recognised whatever its
        // letter case.
        const std::filesystem::path all = write_echo_batch(directory, L"ALL.BAT", "%*");
        // Named by itself, with forward slashes as Git Bash's cygpath -m gives, and after the
        // runner setting "cmd /c".
        std::string forward = utf8(all);
        std::replace(forward.begin(), forward.end(), '\\', '/');
        const RunBuilder whole[] = {
            RunBuilder(utf8(all)).args(kBatchArguments),
            RunBuilder(forward).args(kBatchArguments),
            RunBuilder("cmd").arg("/c").arg(utf8(all)).args(kBatchArguments),
        };
        // The elements are const, so each run works on a copy to which the time limit is added.
        for (const RunBuilder& command : whole) {
            const RunOutcome outcome = run_ok(RunBuilder(command).time_limit(kGuard));
            EXPECT_TRUE(outcome.status.success()) << outcome.status.debug() << outcome.stderr_bytes;
            EXPECT_EQ(split_at_nul(outcome.stdout_bytes), kBatchArguments)
                << command.description().program;
        }
        // The 30 arguments go in groups starting at 0, 9, 18 and 27. std::min cuts the last group
        // at 30, leaving three arguments; %4 to %9 are then empty and unquoted, so they add
        // nothing to the child's output.
        for (std::size_t first = 0; first < kBatchArguments.size(); first += 9) {
            const std::vector<std::string> some(
                kBatchArguments.begin() + static_cast<std::ptrdiff_t>(first),
                kBatchArguments.begin() +
                    static_cast<std::ptrdiff_t>(std::min(first + 9, kBatchArguments.size())));
            const RunOutcome outcome = run_ok(RunBuilder(utf8(each)).args(some).time_limit(kGuard));
            EXPECT_EQ(split_at_nul(outcome.stdout_bytes), some) << "from argument " << first + 1;
        }
    }
}

TEST(CommandRunWindowsTest, ABatchFilesExitCodeIsTheRunsAndABareBatchNameIsSearched) {
    const tempdir::TempDir temp = make_temp_dir();
    // The folder name holds '&' and parentheses, so the exit code can come through only if the
    // path is quoted for cmd.exe.
    const std::filesystem::path directory = temp.path() / L"a&b (c)";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / L"intake-exit.cmd", std::ios::binary) << "@exit /b 7\r\n";
    const std::string path = utf8(directory / L"intake-exit.cmd");
    wchar_t system[MAX_PATH];
    // Gives the length without the terminator, and zero on failure. The string below is built from
    // exactly that many characters.
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string system_cmd = text::wide_to_utf8(std::wstring(system, length) + L"\\CMD.EXE");
    // Four routes to one batch file: by its path, through cmd.exe found by name, through cmd.exe
    // by its full path in capitals, and by a bare name found in the child's PATH. The switch is
    // given in both letter cases.
    for (const RunBuilder& command : {RunBuilder(path), RunBuilder("cmd.exe").arg("/C").arg(path),
                                      RunBuilder(system_cmd).arg("/c").arg(path),
                                      RunBuilder("intake-exit.cmd").env("PATH", utf8(directory))}) {
        // The batch file ignores this argument, but its blank forces quotes onto the command line
        // beside the quoted path, a combination that cmd.exe treats by special rules.
        const RunOutcome outcome = run_ok(RunBuilder(command).arg("a b").time_limit(kGuard));
        EXPECT_EQ(outcome.status.code(), 7u) << command.description().program;
    }
}

TEST(CommandRunWindowsTest, WhatCmdExeCannotPassIsRefusedBeforeAnythingRuns) {
    const tempdir::TempDir temp = make_temp_dir();
    const std::filesystem::path directory = temp.path() / L"tools dir";
    std::filesystem::create_directories(directory);
    const std::filesystem::path batch = directory / L"jex.cmd";
    // The batch file creates this marker beside itself when it runs, so its absence shows that
    // nothing was started.
    const std::filesystem::path ran = directory / L"ran";
    std::ofstream(batch, std::ios::binary) << "@echo ran>\"%~dp0ran\"\r\n";
    const std::string shown = text::debug_quoted(utf8(batch));

    // `reason` is a plain pointer. Several rows point into the strings declared below, which must
    // therefore be declared before the table and stay unchanged while it is in use.
    struct Case {
        std::string argument;
        const char* reason;
    };
    const std::string quote =
        "holds a quote, which would end cmd.exe's quoting and has no escape there";
    const std::string percent =
        "holds a '%', which cmd.exe expands as %NAME% even inside quotes and has no escape for "
        "there";
    const std::string control =
        "holds a control character, which cmd.exe reads by rules of its own (Ctrl-Z ends a line)";
    // Each refused character stands alone or in a realistic setting: "%" and a path with "50%" are
    // refused as %PATH% is, so the rule goes by the character and not by whether a variable is
    // named.
    const Case cases[] = {
        {"\"", quote.c_str()},
        {"a\"b", quote.c_str()},
        {"%PATH%", percent.c_str()},
        {"C:\\Temp\\50%\\msg.txt", percent.c_str()},
        {"%", percent.c_str()},
        {"line\nbreak", "holds a line break, which ends cmd.exe's command"},
        {"carriage\rreturn", "holds a carriage return, which cmd.exe drops from its command line"},
        {"ctrl-z\x1a", control.c_str()},
        {"bell\x07", control.c_str()},
        {"C:\\dir\\",
         "ends with a backslash, which a program the batch file hands it on to would read with "
         "the closing quote as an escaped quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::debug_quoted(c.argument));
        // The direct form and the "cmd /c" form must give the same refusal, down to the text,
        // which names the batch file in both.
        for (const RunBuilder& command :
             {RunBuilder(utf8(batch)), RunBuilder("cmd").arg("/c").arg(utf8(batch))}) {
            // The harmless first argument makes the bad one number 2 in the message. The count
            // begins after the batch file, so "/c" and the path are not part of it in the second
            // form.
            const Result<RunOutcome> outcome =
                RunBuilder(command).arg("new-alarm").arg(c.argument).time_limit(kGuard).run();
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind(), ErrorKind::InvalidInput);
            EXPECT_EQ(outcome.error().debug(),
                      Error::custom(ErrorKind::InvalidInput,
                                    "cmd.exe cannot start " + shown + " with its argument 2, " +
                                        text::debug_quoted(c.argument) + ", as written: it " +
                                        c.reason + ", so nothing is started")
                          .debug());
            // The marker would stay on disk once made, so this holds only if no case up to this
            // one has run the batch file.
            EXPECT_FALSE(std::filesystem::exists(ran));
        }
    }

    // The batch file's own path the same: a '%' in a folder's name.
    const std::filesystem::path percent_directory = temp.path() / L"100% sure";
    std::filesystem::create_directories(percent_directory);
    std::ofstream(percent_directory / L"jex.cmd", std::ios::binary) << "@echo ran>\"%~dp0ran\"\r\n";
    // The argument "x" is harmless, which leaves the '%' in the folder name as the only ground for
    // refusal.
    const Result<RunOutcome> outcome =
        RunBuilder(utf8(percent_directory / L"jex.cmd")).arg("x").time_limit(kGuard).run();
    ASSERT_FALSE(outcome);
    // Only the part that tells this refusal from one about an argument is looked for.
    EXPECT_NE(outcome.error().debug().find("with its own path as written: it holds a '%'"),
              std::string::npos)
        << outcome.error().debug();
    EXPECT_FALSE(std::filesystem::exists(percent_directory / L"ran"));
}

// Removes the variable, whatever the letter case it was set in, at the end of the scope.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(std::wstring name) : name_(std::move(name)) {}
    // A copy would remove the variable a second time, possibly while the original's scope still
    // needs it.
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    // A null value deletes the variable. Windows matches names without regard to letter case, so
    // this works whichever spelling is stored.
    ~RemovedAtEnd() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

  private:
    std::wstring name_;
};

TEST(CommandRunWindowsTest, AnInheritedVariableInAnotherLetterCaseIsReplacedOnce) {
    struct Case {
        const wchar_t* inherited;
        const char* override_name;
    };
    const Case cases[] = {
        {L"Home", "HOME"},
        {L"homE", "HOME"},
        {L"INTAKE_PROCESS_TEST_VAR", "intake_process_test_var"},
        // Windows folds letters beyond ASCII too.
        {L"INTAKE_\u00c4RGER", "intake_\xc3\xa4rger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override_name);
        // Whatever the suite inherited under this name comes back afterwards.
        const test_support::ScopedVariable saved(c.override_name, std::nullopt);
        // Declared after `saved` and so destroyed before it: the test's variable is removed first,
        // and then the suite's own value is put back. In the other order this would delete the
        // restored value.
        const RemovedAtEnd removed(c.inherited);
        ASSERT_TRUE(::SetEnvironmentVariableW(c.inherited, L"inherited"));
        const RunOutcome outcome = run_ok(child_command("env-entries")
                                              .arg(c.override_name)
                                              .env(c.override_name, "ours")
                                              .time_limit(kGuard));
        // One entry is expected, in the override's spelling: for the first case "HOME=ours", with
        // no "Home=inherited" beside it. Two entries that differ only in case would leave it to
        // the program which one it reads.
        EXPECT_EQ(split_at_nul(outcome.stdout_bytes),
                  std::vector<std::string>{std::string(c.override_name) + "=ours"});
    }
}

TEST(CommandRunWindowsTest, OfOverridesThatDifferInCaseTheLastWins) {
    // Windows treats both spellings as one variable, so the later call must replace the earlier
    // entry and not add a second.
    const RunOutcome outcome = run_ok(child_command("env-entries")
                                          .arg("INTAKE_PROCESS_TEST_VAR")
                                          .env("Intake_Process_Test_Var", "first")
                                          .env("INTAKE_PROCESS_TEST_VAR", "last")
                                          .time_limit(kGuard));
    // The last override decides the spelling of the name as well as the value.
    EXPECT_EQ(split_at_nul(outcome.stdout_bytes),
              std::vector<std::string>{"INTAKE_PROCESS_TEST_VAR=last"});
}

std::wstring_view entry_name(std::wstring_view entry) {
    // The search starts at the second character because the names of drive directories begin with
    // '=': "=Q:=Q:\somewhere" gives "=Q:", and "A=b" gives "A". An entry with no further '=' is
    // returned whole. The view points into the caller's text.
    const std::size_t equals = entry.find(L'=', 1);
    return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

TEST(CommandRunWindowsTest, TheBlockIsSortedAndKeepsTheDriveDirectories) {
    // Set in capitals here and overridden in small letters below, so the sorting is also checked
    // where an inherited entry is replaced.
    const test_support::ScopedVariable inherited("INTAKE_PROCESS_TEST_VAR", "inherited");
    // Not every system lets a program set one of these, so the test adds one where it can.
    const bool drive_set = ::SetEnvironmentVariableW(L"=Q:", L"Q:\\somewhere") != 0;
    // The new names lie near both ends of the alphabet, so overrides merely appended to the
    // inherited block would be out of order.
    const RunOutcome outcome = run_ok(child_command("environ")
                                          .env("ZZ_INTAKE_NEW", "z")
                                          .env("AA_INTAKE_NEW", "a \xe2\x82\xac")
                                          .env("intake_process_test_var", "replaced")
                                          .time_limit(kGuard));
    // Only the child needed it. It is removed before the checks, so later tests do not inherit it.
    if (drive_set)
        ::SetEnvironmentVariableW(L"=Q:", nullptr);
    std::vector<std::string> entries = split_at_nul(outcome.stdout_bytes);
    if (test::running_under_wine()) {
        // Wine adds these of its own to every process's block, after what it was given.
        std::erase_if(entries, [](const std::string& entry) {
            return entry.starts_with("WINE") || entry.starts_with("SystemDrive=") ||
                   entry.starts_with("SystemRoot=");
        });
    }
    // Compares neighbours, starting at 1 so that each entry has one before it.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // These strings own the text that the two views below point into, so they must live as
        // long as the views.
        const std::wstring before = text::utf8_to_wide(entries[i - 1]);
        const std::wstring after = text::utf8_to_wide(entries[i]);
        const std::wstring_view a = entry_name(before);
        const std::wstring_view b = entry_name(after);
        // Names are compared without their values, as '=' sorts after the digits: by whole entries
        // "A=1" would come after "A1=2", though the name "A" comes before "A1". Requiring strictly
        // less also rules out two names that differ only in letter case.
        EXPECT_EQ(::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                         static_cast<int>(b.size()), TRUE),
                  CSTR_LESS_THAN)
            << entries[i - 1] << " before " << entries[i];
    }
    // Exactly one match is required, so a duplicated entry fails as a missing one does.
    const auto has = [&](const std::string& entry) {
        return std::count(entries.begin(), entries.end(), entry) == 1;
    };
    EXPECT_TRUE(has("ZZ_INTAKE_NEW=z"));
    EXPECT_TRUE(has("AA_INTAKE_NEW=a \xe2\x82\xac"));
    EXPECT_TRUE(has("intake_process_test_var=replaced"));
    if (drive_set) {
        EXPECT_TRUE(has("=Q:=Q:\\somewhere"));
    }
}

TEST(CommandRunWindowsTest, ExitCodesAreUnsigned32Bit) {
    struct Case {
        std::vector<std::string> arguments;
        std::uint32_t code;
        const char* debug;
    };
    // 3221225477 is 0xC0000005 in decimal and 4294967295 is what -1 becomes; both would turn
    // negative in a signed 32-bit code. 259 is also the value Windows reports for a process that
    // is still running, so a run that judged the end by the exit code, and not by waiting, would
    // take this child for alive.
    const Case cases[] = {
        // An access violation ends the program with the exception's code.
        {{"crash"}, 0xC0000005u, "ExitStatus(ExitStatus(3221225477))"},
        {{"exit", "3221225477"}, 0xC0000005u, "ExitStatus(ExitStatus(3221225477))"},
        {{"exit", "4294967295"}, 0xFFFFFFFFu, "ExitStatus(ExitStatus(4294967295))"},
        {{"exit", "259"}, 259u, "ExitStatus(ExitStatus(259))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // Taken anew for each case, so the bound below applies to a single run.
        const auto start = std::chrono::steady_clock::now();
        const RunOutcome outcome =
            run_ok(RunBuilder(INTAKE_TEST_CHILD).args(c.arguments).time_limit(kGuard));
        EXPECT_EQ(outcome.status.code(), c.code);
        EXPECT_FALSE(outcome.status.success());
        // Even the crash is reported as a plain exit code, without a signal.
        EXPECT_EQ(outcome.status.signal(), std::nullopt);
        EXPECT_EQ(outcome.status.debug(), c.debug);
        // No error report or debugger holds up a crash.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
    }
}

TEST(CommandRunWindowsTest, AfterANormalEndNothingTheProgramStartedRunsOn) {
    // As on POSIX: when the run ends, whatever the program started goes with it, also what let
    // go of its streams.
    const tempdir::TempDir temp = make_temp_dir();
    // The child leaves the grandchild's process id here, the one way for the test to find it after
    // the run.
    const std::filesystem::path pid_file = temp.path() / "grandchild.pid";
    const RunOutcome outcome =
        run_ok(child_command("orphan-holding-input").arg(utf8(pid_file)).time_limit(kGuard));
    EXPECT_TRUE(outcome.status.success()) << outcome.status.debug();
    const DWORD grandchild = read_pid(pid_file);
    // Without a real process id the check below would say nothing about the grandchild.
    ASSERT_GT(grandchild, 0u);
    // Ending a process takes a moment to complete, so the check allows a short wait.
    EXPECT_TRUE(dies_soon(grandchild)) << "grandchild " << grandchild << " still runs";
}

TEST(CommandRunWindowsTest, ConcurrentRunsEachGetTheirOwnInput) {
    // An inheritable handle of this process, as another start may have one at any moment: the
    // child must not receive it.
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // TRUE makes both ends of the pipe inheritable, so a child started with plain handle
    // inheritance would receive them.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    // An inherited handle has the same numeric value in the child, so the number is enough for the
    // child to probe for it.
    const std::string handle_value = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));

    // Three threads of four rounds with two runs each make 24 runs, whose starts overlap between
    // the threads.
    constexpr int kThreads = 3;
    constexpr int kRounds = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference, which holds because every thread is joined before those locals
        // go.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Another run's stdin write end inherited here would keep cat waiting for its
                // end: the guard then turns that hang into a failure.
                const std::string text = "thread " + std::to_string(t) + " round " +
                                         std::to_string(round) + std::string(70000, '.');
                // The text names its thread and round, so input that reached the wrong child
                // differs from what is expected here.
                const Result<RunOutcome> echoed =
                    child_command("cat-stdin").stdin_text(text).time_limit(kGuard).run();
                if (!echoed) {
                    ADD_FAILURE() << echoed.error().debug();
                    ++failures;
                } else if (echoed.value().stdout_bytes != text) {
                    ADD_FAILURE() << "thread " << t << " round " << round << " got another input";
                    ++failures;
                }
                // Run in each round, while the other threads are starting children with pipes of
                // their own.
                const Result<RunOutcome> probed =
                    child_command("inherited").arg(handle_value).time_limit(kGuard).run();
                if (!probed || probed.value().stdout_bytes != "not inherited") {
                    ADD_FAILURE() << (probed ? probed.value().stdout_bytes
                                             : probed.error().debug());
                    ++failures;
                }
            }
        });
    }
    // The pipe must stay open until the last probe is done: with the handle closed, "not
    // inherited" would prove nothing.
    for (auto& thread : threads)
        thread.join();
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    EXPECT_EQ(failures.load(), 0);
}

// Counts this process's threads, the calling one included, so 0 means that no snapshot could be
// taken.
std::size_t thread_count() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it was asked for, so the
        // owner has to be compared here.
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// Wine's list of every handle in the system, as NtQuerySystemInformation gives it.
struct WineHandleEntry {
    // handle_count() reads these entries straight out of the system's buffer, so the order and
    // width of the fields must stay as they are, including those that nothing reads.
    ULONG owner_pid;
    UCHAR type;
    UCHAR flags;
    USHORT value;
    void* object;
    ULONG access;
};
constexpr ULONG kSystemHandleInformation = 16;
// Returned when the buffer is too small. The cast makes it signed, like the status it is compared
// with.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Returns 0 when neither way gives a count, which the test rejects before it compares anything.
std::size_t handle_count() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0)
        return count;
    // Wine answers 0 there, but lists the handles.
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    // Looked up at run time, so the tests need no import library for it. ntdll.dll is loaded in
    // every Windows process, so its module handle is at hand.
    const FARPROC found =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    // Through the generic function pointer type, which may be cast to any other.
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(found));
    if (query == nullptr)
        return 0;
    // Elements of max_align_t make the buffer suitably aligned for the entries read from it. Its
    // size counts elements, hence the multiplication by the element size in the call.
    std::vector<std::max_align_t> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    // The list covers the whole system and may grow between two calls, so the buffer is doubled
    // until the list fits. Any other status ends the loop and is judged below.
    while ((status = query(kSystemHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof(std::max_align_t)),
                           &needed)) == kStatusInfoLengthMismatch) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0)
        return 0;
    // The buffer starts with a 32-bit count. The entries hold a pointer and are aligned for it, so
    // they begin sizeof(void*) bytes in: at 8 in a 64-bit build, after four bytes of padding.
    const ULONG entries = *reinterpret_cast<const ULONG*>(buffer.data());
    const auto* entry = reinterpret_cast<const WineHandleEntry*>(
        reinterpret_cast<const char*>(buffer.data()) + sizeof(void*));
    std::size_t own = 0;
    for (ULONG i = 0; i < entries; ++i) {
        if (entry[i].owner_pid == ::GetCurrentProcessId())
            ++own;
    }
    return own;
}

TEST(CommandRunWindowsTest, NoHandleOrThreadIsLeftBehind) {
    const tempdir::TempDir temp = make_temp_dir();
    // 256 KiB, a large input, so that feeding stdin is likely to be still under way when a child
    // ends early or is stopped.
    const std::string text(256 * 1024, 'y');
    // Numbers the pid files, so each call of the lambda writes a new one and does not meet one
    // left by an earlier call.
    int round = 0;
    // Goes through the ways a run can end: input echoed back, a normal exit with input supplied, a
    // program that cannot be started, a time limit with input supplied, and a time limit with a
    // grandchild. Each has its own clean-up of pipes, processes and threads.
    const auto every_way = [&] {
        EXPECT_TRUE(run_ok(child_command("cat-stdin").stdin_text(text).time_limit(kGuard))
                        .status.success());
        EXPECT_TRUE(run_ok(child_command("exit").arg("0").stdin_text(text).time_limit(kGuard))
                        .status.success());
        EXPECT_FALSE(RunBuilder("C:\\nonexistent-intake-directory\\tool.exe").run());
        // The short limit is meant to expire, so the run must come back as an error.
        EXPECT_FALSE(child_command("sleep").stdin_text(text).time_limit(milliseconds(100)).run());
        const std::filesystem::path pid_file =
            temp.path() / ("grandchild" + std::to_string(round++) + ".pid");
        EXPECT_FALSE(child_command("orphan-sleeper")
                         .arg(utf8(pid_file))
                         .time_limit(milliseconds(300))
                         .run());
    };
    // Once first, for whatever the system sets up on first use.
    every_way();
    const std::size_t handles_before = handle_count();
    // A count of 0 means that handles cannot be counted here, and the comparison at the end would
    // then pass without testing anything.
    ASSERT_GT(handles_before, 0u);
    const std::size_t threads_before = thread_count();
    // Two more passes, so even a single handle or thread left by one of the ways adds at least two
    // to the count.
    for (int i = 0; i < 2; ++i)
        every_way();
    // Exact equality, with no allowance: handle_count() and thread_count() close their own
    // snapshots and so do not disturb the figures.
    EXPECT_EQ(handle_count(), handles_before);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(CommandInterruptTest, TheKillReachesGrandchildrenThatWereStillStarting) {
    // The child starts one grandchild after another, so the kill is likely to find one half
    // started: Wine's job passes over such a process, which would then run on.
    const tempdir::TempDir temp = make_temp_dir();
    const std::filesystem::path pid_file = temp.path() / "child.pid";
    // Must be set up before the run, which blocks this thread until it ends. The pid file shows
    // that the child is up, and the delay gives it time to be busy starting others.
    interrupt_when(pid_file, milliseconds(300));
    // No time limit is set, so the interrupt is what ends this run. The fixture's process_ is
    // passed in for the run to notice it.
    const Result<RunOutcome> outcome =
        child_command("keep-starting").arg(utf8(pid_file)).run(*process_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().debug(), interrupted_debug());
    // Readable after the kill because the file outlives the child. The id still serves to find the
    // grandchildren, whose entries keep it as their parent.
    const DWORD child = read_pid(pid_file);
    ASSERT_GT(child, 0u);
    std::vector<DWORD> left = children_of(child, child_file_name());
    // Looks again every 20 ms for up to 2000 ms, about 100 times, and stops as soon as none is
    // left, since killed processes may stay listed for a moment.
    for (int waited_ms = 0; !left.empty() && waited_ms < 2000; waited_ms += 20) {
        ::Sleep(20);
        left = children_of(child, child_file_name());
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(left.empty()) << left.size() << " grandchildren still run, e.g. " << left.front();
    // Ends whatever survived, so a failure here does not leave processes that keep starting or
    // running beside later tests. OpenProcess gives null for one that has ended meanwhile, which
    // is then skipped.
    for (const DWORD pid : left) {
        if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            ::TerminateProcess(process, 1);
            ::CloseHandle(process);
        }
    }
}

TEST(ProgramDisplayNameWindows, DropsTheDirectoryAndTheExeSuffixInAnyCase) {
    EXPECT_EQ(program_display_name("C:\\tools\\bin\\jex.exe"), "jex");
    // Both kinds of slash separate directories. The suffix is matched in any letter case, but the
    // name that remains keeps its own.
    EXPECT_EQ(program_display_name("C:/tools/JEX.EXE"), "JEX");
    EXPECT_EQ(program_display_name("jex"), "jex");
    // Nothing follows the last separator, so there is no name to show and a general phrase takes
    // its place.
    EXPECT_EQ(program_display_name("C:\\tools\\"), "the program");
}

}  // namespace
}  // namespace intake::process
