// The suite's own variables, seen from outside: a bad value of our settings is refused with one
// line before any check starts, yet never stands in the way of --help and --list;
// INTAKE_OUTPUT_LIMIT bounds what a failure shows of the tool's output. The tool lookup's two
// variables are never refused up front: each check looks the tool up and ends as the lookup
// says, under its own name.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/errors/error.hpp"
#include "base/text/debug_quote.hpp"
#include "checks/build_info.hpp"
#include "checks/tool_command.hpp"
#include "tests/checks/suite_e2e.hpp"

namespace suite_e2e {
namespace {

const std::string kWrapperVariable =
    intake::checks::wrapper_variable_name(intake::checks::build_info::kTargetTriple);

// Each value refused, with the start of its one line.
const std::vector<std::pair<std::map<std::string, std::string>, std::string>> kRefusedValues = {
    {{{"INTAKE_OUTPUT_LIMIT", "lots"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_OUTPUT_LIMIT", "1"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_OUTPUT_LIMIT", "2G"}}, "INTAKE_OUTPUT_LIMIT must be"},
    {{{"INTAKE_RUN_TIMEOUT", "soon"}}, "INTAKE_RUN_TIMEOUT must be"},
    {{{"INTAKE_THREADS", "0"}}, "invalid thread count \"0\" from environment variable"},
};

TEST_F(SuiteEndToEnd, ABadSuiteVariableIsRefusedWithOneLineBeforeAnyCheck) {
    const fs::path record = scratch() / "record";
    fs::create_directory(record);
    for (const auto& [env, start] : kRefusedValues) {
        auto with_record = env;
        with_record["FAKE_JEX_RECORD"] = intake::text::path_to_utf8(record);
        const SuiteRun run = run_fake(with_record);
        EXPECT_EQ(run.exit_code, 101) << start;
        EXPECT_EQ(run.out, "") << start;
        EXPECT_TRUE(run.err.starts_with("intake-checks: error: " + start)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(record)) << "a check started";
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, HelpAndListWorkWhateverTheSuiteVariablesHold) {
    for (const auto& [env, start] : kRefusedValues) {
        for (const char* option : {"--help", "--list"}) {
            const SuiteRun run = run_suite({option}, env);
            EXPECT_EQ(run.exit_code, 0) << option << " with " << start << "\n" << run.err;
            EXPECT_EQ(run.err, "") << option;
            EXPECT_NE(run.out.find("stdin_body_accepted"), std::string::npos) << run.out;
        }
    }
}

TEST_F(SuiteEndToEnd, TheOutputLimitBoundsWhatAFailureShowsOfEachStream) {
    const SuiteRun run = run_fake({{"FAKE_JEX_STDERR", std::string(40, 'a') + std::string(40, 'z')},
                                   {"FAKE_JEX_EXIT", "1"},
                                   {"INTAKE_OUTPUT_LIMIT", "16"}},
                                  {"stdin"});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.check("stdin_body_accepted")["message"],
              "expected success; status=ExitStatus(ExitStatus(1)) stdout= stderr=aaaaaaaa\n"
              "[... 64 bytes left out ...]\nzzzzzzzz");
}

// How each check ends when the lookup's variables name no startable tool, or name one oddly.
struct LookupCase {
    const char* what;
    std::map<std::string, std::string> env;  // INTAKE_BIN_jex is the fake jex unless set here
    std::string message;                     // each check's, exact; empty: every check passes
    std::string ending;
    std::string path;  // the failure's "path", or empty
    std::string hint;  // the start of the failure's "hint", or empty
};

TEST_F(SuiteEndToEnd, TheLookupsVariablesEndEachCheckAsTheLookupSays) {
    // ENOENT on Linux, ERROR_FILE_NOT_FOUND on Windows, each with the system's own text.
    const std::string os_not_found = intake::Error::os(2).debug();
    const fs::path empty = scratch() / "empty";
    fs::create_directories(empty);
    const std::vector<LookupCase> cases = {
        {"INTAKE_BIN_jex set but empty: its empty value is the candidate, and no file",
         {{"INTAKE_BIN_jex", ""}},
         "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: PathError "
         "{ path: \"\", err: Error { kind: NotFound, message: \"no such file\" } } }",
         "setup",
         "",
         "INTAKE_BIN_jex is set but empty"},
        {"a wrapper of nothing starts an empty program",
         {{kWrapperVariable, ""}},
         "spawn jex: " + os_not_found,
         "spawn",
         "",
         ""},
        {"a wrapper with a leading space starts an empty program too",
         {{kWrapperVariable, " x"}},
         "spawn jex: " + os_not_found,
         "spawn",
         "",
         ""},
        // A PATH of one empty folder, so that no folder of the caller's that this user cannot
        // enter turns "not found" into "permission denied".
        {"a wrapper program that is not there is named beside the system's error",
         {{kWrapperVariable, "intake-no-such-wrapper --quiet"}, {"PATH", empty.string()}},
         "spawn jex: " + os_not_found,
         "spawn",
         "intake-no-such-wrapper",
         ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = c.env;
        env.emplace("INTAKE_BIN_jex", kFakeJex);
        const SuiteRun run = run_suite({"--format", "json"}, env);
        EXPECT_EQ(run.exit_code, 101) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.names(),
                  (std::vector<std::string>(std::begin(kCheckNames), std::end(kCheckNames))));
        for (const char* name : kCheckNames) {
            JsonObject check = run.check(name);
            EXPECT_EQ(check["message"], c.message) << name;
            EXPECT_EQ(check["ending"], c.ending) << name;
            EXPECT_EQ(check["path"], c.path) << name;
            EXPECT_TRUE(check["hint"].starts_with(c.hint)) << check["hint"];
        }
        // Nothing is refused before the checks: a filter that selects none still passes.
        EXPECT_EQ(run_suite({"no_such_check"}, env).exit_code, 0);
        EXPECT_TRUE(temp_base_is_empty());
    }
}

// A bare name is taken from the current folder, never found on PATH, where a jex installed with
// npm would be: each check fails, and its hint gives paths to set instead.
TEST_F(SuiteEndToEnd, ABareToolNameIsNotSearchedOnPathAndTheHintGivesAPath) {
    const std::string name = "intake-bare-jex";
    const std::string suffix(intake::this_process::executable_suffix());
    const fs::path bin = scratch() / "node_modules" / ".bin";
    fs::create_directories(bin);
    fs::copy_file(kFakeJex, bin / (name + suffix));
    const std::string here = intake::text::path_to_utf8(fs::current_path());
    const SuiteRun run =
        run_suite({"--format", "json"},
                  {{"INTAKE_BIN_jex", name}, {"PATH", intake::text::path_to_utf8(bin)}});
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
    const std::string missing = intake::text::path_to_utf8(fs::current_path() / name);
    for (const char* check : kCheckNames) {
        SCOPED_TRACE(check);
        JsonObject line = run.check(check);
        EXPECT_EQ(line["message"],
                  "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: "
                  "PathError { path: " +
                      intake::text::debug_quoted(missing) +
                      ", err: Error { kind: NotFound, message: \"no such file\" } } }");
        const std::string& hint = line["hint"];
        EXPECT_TRUE(hint.starts_with("INTAKE_BIN_jex holds the bare name \"" + name +
                                     "\", which is taken from the current folder (" + here +
                                     "), never looked up on PATH: give it a path, e.g. "))
            << hint;
        // The shell's own lookup, in the form this platform's shell needs.
        EXPECT_NE(hint.find("INTAKE_BIN_jex=\"$(" +
                            std::string(suffix == ".exe" ? "cygpath -m \"$(" : "") + "command -v " +
                            name + ")"),
                  std::string::npos)
            << hint;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, AWrapperValueThatIsNotTextIsIgnoredAndTheToolRunsDirectly) {
    if (intake::this_process::executable_suffix() == ".exe")
        GTEST_SKIP() << "Windows variables are UTF-16 and always text";
    const SuiteRun run = run_fake({{kWrapperVariable, "valgrind\xff -q"}});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.lines.back().at("tool"), kFakeJex);
}

TEST_F(SuiteEndToEnd, ARelativeToolPathReachesTheRunAsGiven) {
    if (intake::this_process::executable_suffix() == ".exe")
        GTEST_SKIP() << "the tests' paths are the host's, not Wine's drive";
    const fs::path relative = fs::relative(kFakeJex);
    ASSERT_TRUE(relative.has_parent_path()) << relative;
    const SuiteRun run = run_suite({"--format", "json"},
                                   {{"INTAKE_BIN_jex", relative.string()}, {"FAKE_JEX_EXIT", "3"}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string command = run.check("stdin_body_accepted")["command"];
    // Pasteable from anywhere: the folder it ran in, then the tool as it was named.
    EXPECT_TRUE(command.starts_with("cd ")) << command;
    EXPECT_NE(command.find(" " + relative.string() + " new-alarm"), std::string::npos) << command;
}

}  // namespace
}  // namespace suite_e2e
