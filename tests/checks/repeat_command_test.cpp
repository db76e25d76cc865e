// The command --keep-homes prints: pasted into a shell, every word, variable and the standard
// input arrive as recorded, whatever quotes, spaces or dollar signs they hold.

#include "checks/repeat_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/this_process/environment.hpp"
#include "tests/support/test_runs.hpp"

namespace intake::checks {
namespace {

// A program that prints its variable, its arguments and its standard input, each followed by |.
ToolRun awkward_run() {
    return {
        .program = "/bin/sh",
        .arguments = {"-c", R"(printf '%s|' "$V" "$@"; cat; printf '|')", "sh", "it's", "a  b",
                      "$HOME", "", "back\\slash"},
        .env_overrides = {{"V", "x'y\"z $HOME `id`"}},
        .stdin_text = "in'put\nsecond %s line",
        .directory = {},
        .status = process::ExitStatus::exited(0),
        .stdout_text = {},
        .stderr_text = {},
    };
}

TEST(RepeatCommand, ASystemShellGetsEveryWordVariableAndInputWhole) {
    // A Windows build has no POSIX shell to start; its form is pinned below.
    if (this_process::executable_suffix() == ".exe" || !std::filesystem::exists("/bin/sh"))
        GTEST_SKIP() << "no POSIX shell here";
    const std::string command = repeat_command(awkward_run(), ShellForm::Posix);
    auto ran = test_support::RunBuilder("/bin/sh").args({"-c", command}).run();
    ASSERT_TRUE(ran) << ran.error().debug();
    EXPECT_EQ(ran.value().stdout_bytes,
              "x'y\"z $HOME `id`|it's|a  b|$HOME||back\\slash|in'put\nsecond %s line|")
        << command;

    ToolRun without_input = awkward_run();
    without_input.stdin_text.reset();
    auto closed = test_support::RunBuilder("/bin/sh")
                      .args({"-c", repeat_command(without_input, ShellForm::Posix)})
                      .stdin_text("must not be read")
                      .run();
    ASSERT_TRUE(closed) << closed.error().debug();
    EXPECT_TRUE(closed.value().stdout_bytes.ends_with("back\\slash||"))
        << closed.value().stdout_bytes;
}

TEST(RepeatCommand, FormsForEachShell) {
    const ToolRun run{
        .program = "C:\\Program Files\\jex.exe",
        .arguments = {"new-alarm", "C:/Program Files/Git/x"},
        .env_overrides = {{"HOME", "C:\\Users\\me\\tmp"}},
        .stdin_text = std::nullopt,
        .directory = {},
        .status = std::nullopt,
        .stdout_text = {},
        .stderr_text = {},
    };
    EXPECT_EQ(repeat_command(run, ShellForm::GitBash),
              "MSYS_NO_PATHCONV=1 MSYS2_ARG_CONV_EXCL='*' HOME='C:\\Users\\me\\tmp' "
              "'C:\\Program Files\\jex.exe' new-alarm 'C:/Program Files/Git/x' </dev/null");

    ToolRun odd_name = run;
    odd_name.env_overrides.emplace_back("ProgramFiles(x86)", "C:\\x");
    EXPECT_EQ(repeat_command(odd_name, ShellForm::Posix),
              "env 'HOME=C:\\Users\\me\\tmp' 'ProgramFiles(x86)=C:\\x' "
              "'C:\\Program Files\\jex.exe' new-alarm 'C:/Program Files/Git/x' </dev/null");
}

}  // namespace
}  // namespace intake::checks
