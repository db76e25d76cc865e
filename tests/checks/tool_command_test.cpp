/*
 * Checks how the suite turns its environment into the command that starts the jex tool, and how a
 * check ends when it cannot. tool_command fills a home folder, picks the tool from INTAKE_BIN_jex
 * or from beside the suite, puts a wrapper's words in front of it and adds the run's limits. The
 * fixture passes it a SuiteContext of lambdas that read the fixture's members, so a test changes
 * those members first and then makes the call. A failed lookup throws CheckFailure, which
 * ending_of turns into a plain value to compare. The other tests cover the text helpers and the
 * parsers of the two limit variables.
 */
#include "checks/tool_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "files/file_ops.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "runner/check.hpp"
#include "runner/check_outcome.hpp"
#include "runner/settings.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using intake::checks::forward_slash_path;
using intake::checks::settings_text;
using intake::checks::SuiteContext;
using intake::checks::tool_command;
using intake::runner::CheckFailure;

// A path as the messages show it: quoted, with backslashes and quotes escaped.
std::string quoted(const fs::path& path) {
    return intake::text::debug_quoted(intake::text::path_to_utf8(path));
}

TEST(SettingsText, HoldsTheForwardSlashPathTwiceAndNothingElseChanges) {
    struct Case {
        std::string build_path;
        std::string expected;
    };
    // The UNC case keeps both leading slashes, and the two UTF-8 bytes of the accented letter pass
    // through unescaped.
    const Case cases[] = {
        {R"(C:\Users\dev\build\jex.exe)",
         R"({"env":{"JEX":"C:/Users/dev/build/jex.exe","LIVE":"C:/Users/dev/build/jex.exe live"},"hooks":{}})"},
        {"/home/dev/build/bin/jex",
         R"({"env":{"JEX":"/home/dev/build/bin/jex","LIVE":"/home/dev/build/bin/jex live"},"hooks":{}})"},
        {R"(\\server\share\jex.exe)",
         R"({"env":{"JEX":"//server/share/jex.exe","LIVE":"//server/share/jex.exe live"},"hooks":{}})"},
        {"/opt/caf\xC3\xA9 tools/jex",
         "{\"env\":{\"JEX\":\"/opt/caf\xC3\xA9 tools/jex\",\"LIVE\":\"/opt/caf\xC3\xA9 tools/jex "
         "live\"},\"hooks\":{}}"},
    };
    for (const auto& c : cases) {
        const std::string text = settings_text(c.build_path);
        EXPECT_EQ(text, c.expected);
        // The fixed text around the two copies of the path is 44 bytes, and turning a backslash
        // into a slash keeps the length. The 23-byte /home/dev/build/bin/jex therefore gives 44 +
        // 46 = 90 bytes. This holds only for paths that need no JSON escape, since an escape adds
        // bytes.
        EXPECT_EQ(text.size(), 44 + 2 * c.build_path.size());
    }
}

// The expected text is a raw string, so its \" and \n are two characters each: the JSON escapes,
// not the quote and line feed that the input holds.
TEST(SettingsText, AQuoteOrControlCharacterInThePathStillGivesValidJson) {
    // Possible in a Linux file name; written raw it would end the JSON string early.
    EXPECT_EQ(settings_text("/tmp/a\"b\n/jex"),
              R"({"env":{"JEX":"/tmp/a\"b\n/jex","LIVE":"/tmp/a\"b\n/jex live"},"hooks":{}})");
}

TEST(ForwardSlashPath, ReplacesEveryBackslashOnly) {
    // Each backslash becomes its own slash: a double one is not merged and a trailing one is not
    // dropped, so the length stays the same.
    EXPECT_EQ(forward_slash_path(R"(a\\b\c/d\)"), "a//b/c/d/");
}

TEST(WrapperVariable, UpperCasesTheTripleAndTurnsHyphensIntoUnderscores) {
    // Digits and the underscore already in x86_64 stay as they are.
    EXPECT_EQ(intake::checks::wrapper_variable_name("x86_64-linux-gnu"),
              "INTAKE_TARGET_X86_64_LINUX_GNU_RUNNER");
    EXPECT_EQ(intake::checks::wrapper_variable_name("x86_64-w64-mingw32"),
              "INTAKE_TARGET_X86_64_W64_MINGW32_RUNNER");
}

// A suite whose environment and own path the test chooses.
class ToolCommandTest : public test_support::ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here, before scratch() is used.
        if (HasFatalFailure())
            return;
        home = scratch() / "home";
        fs::create_directory(home);
        suite_dir = scratch() / "build" / "bin";
        fs::create_directories(suite_dir);
        working_dir = scratch() / "work";
        fs::create_directories(working_dir);
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before a test goes on.
        std::ofstream(suite_dir / "intake-checks") << "suite";
    }

    // The lambdas hold this, not copies, so they see the members as they are when called. The
    // context must not outlive the fixture.
    SuiteContext suite() {
        return SuiteContext{
            .get_env = [this](std::string_view name) -> std::optional<std::string> {
                // The map compares std::string keys, so a string_view has to be turned into a
                // string for the search.
                auto found = env.find(std::string(name));
                // An unset variable gives nullopt while an empty one gives an empty string. The
                // lookup treats the two differently, so they must stay apart.
                if (found == env.end())
                    return std::nullopt;
                return found->second;
            },
            .environment =
                [this] {
                    // The map hands its pairs over sorted by name, whatever order the test set
                    // them in.
                    return std::vector<std::pair<std::string, std::string>>(env.begin(), env.end());
                },
            .env_value_is_text =
                [this](std::string_view name) { return !not_text.contains(std::string(name)); },
            .current_executable = [this]() -> intake::Result<fs::path> {
                return suite_dir / "intake-checks";
            },
            .current_directory = [this]() -> intake::Result<fs::path> { return working_dir; },
            .executable_suffix = "",
            .build_tool_path = R"(C:\build\jex.exe)",
            .target_triple = "x86_64-linux-gnu",
        };
    }

    // The message a failing tool_command ends the check with.
    std::string failure_of(const SuiteContext& context) { return ending_of(context).message; }

    struct Ended {
        intake::runner::Ending ending{};
        std::string message;
        intake::runner::ContextFields fields;

        // The value of the field `key`; empty when there is none.
        std::string field(std::string_view key) const {
            // The first field with the key wins. A field that is present but empty looks the same
            // as a missing one.
            for (const auto& field : fields) {
                if (field.key == key)
                    return field.value;
            }
            return {};
        }
    };
    Ended ending_of(const SuiteContext& context) {
        try {
            (void)tool_command(home, context);
        } catch (CheckFailure& failure) {
            // A braced list is evaluated from left to right, so the ending and the message are
            // read before the fields are taken out of the failure.
            return {failure.ending(), failure.message(), failure.take_fields()};
        }
        // ADD_FAILURE records the failure and goes on. FAIL() would not compile here, since it
        // returns without a value from a function that must return one.
        ADD_FAILURE() << "tool_command did not end the check";
        return {};
    }

    // The file is called plain jex because the context's executable_suffix is empty. A folder that
    // already exists is fine.
    void place_tool(const fs::path& dir) {
        fs::create_directories(dir);
        std::ofstream(dir / "jex") << "tool";
    }

    fs::path home;
    fs::path suite_dir;
    fs::path working_dir;
    std::map<std::string, std::string> env;
    std::set<std::string> not_text;  // variables whose values the context calls not text
};

TEST_F(ToolCommandTest, LaysOutTheHomeAndPointsTheEnvironmentIntoIt) {
    place_tool(suite_dir);
    const auto command = tool_command(home, suite());

    // The settings name build_tool_path from the context, not the jex that the lookup found beside
    // the suite.
    EXPECT_EQ(test_support::read_file_bytes(home / ".claude" / "settings.json"),
              R"({"env":{"JEX":"C:/build/jex.exe","LIVE":"C:/build/jex.exe live"},"hooks":{}})");
    EXPECT_EQ(test_support::read_file_bytes(home / ".claude" / "LIVE_AGENT_IDS.json"),
              R"({"ids":[],"last_used":""})");
    EXPECT_TRUE(fs::is_directory(home / "qor"));
    EXPECT_TRUE(fs::is_empty(home / "qor"));
    // Folder iteration has no fixed order, so the names go into a set. Comparing the whole set
    // also catches an entry that should not be there.
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(home))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{".claude", "qor"}));

    EXPECT_EQ(command.program, (suite_dir / "jex").string());
    EXPECT_TRUE(command.arguments.empty());
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"HOME", home.string()},
        {"USERPROFILE", home.string()},
        {"QOR_HOME", (home / "qor").string()}};
    // The comparison covers order as well as content. HOME and USERPROFILE both name the home, so
    // the result is the same whichever of them a tool reads.
    EXPECT_EQ(command.environment, overrides);
    EXPECT_FALSE(command.stdin_text.has_value());
    EXPECT_EQ(command.time_limit, std::chrono::seconds(60));
}

TEST_F(ToolCommandTest, RewritesAHomeThatAlreadyHoldsTheEntries) {
    place_tool(suite_dir);
    fs::create_directories(home / ".claude");
    fs::create_directories(home / "qor");
    // The old content is longer than the 76 bytes that replace it (44 + 2 * 16), so a write that
    // did not truncate would leave some x behind.
    std::ofstream(home / ".claude" / "settings.json") << std::string(500, 'x');
    // Binary mode keeps the line feed a single byte on every platform, as the byte comparison
    // below expects. The file stands for content that tool_command must leave alone.
    std::ofstream(home / "msg.txt", std::ios::binary) << "reminder from file\n";
    (void)tool_command(home, suite());
    EXPECT_EQ(test_support::read_file_bytes(home / ".claude" / "settings.json"),
              R"({"env":{"JEX":"C:/build/jex.exe","LIVE":"C:/build/jex.exe live"},"hooks":{}})");
    EXPECT_EQ(test_support::read_file_bytes(home / "msg.txt"), "reminder from file\n");
}

TEST_F(ToolCommandTest, TheVariableWinsOverTheToolBesideTheSuite) {
    place_tool(suite_dir);
    place_tool(scratch() / "elsewhere");
    env["INTAKE_BIN_jex"] = (scratch() / "elsewhere" / "jex").string();
    EXPECT_EQ(tool_command(home, suite()).program, env["INTAKE_BIN_jex"]);
}

TEST_F(ToolCommandTest, ASuiteInDepsFindsTheToolInTheParent) {
    // current_executable reads suite_dir when it is called, so from here on the suite appears to
    // run from deps. That folder holds no jex, which leaves the parent as the only place to find
    // one.
    suite_dir = suite_dir / "deps";
    fs::create_directories(suite_dir);
    place_tool(suite_dir.parent_path());
    EXPECT_EQ(tool_command(home, suite()).program, (suite_dir.parent_path() / "jex").string());
}

TEST_F(ToolCommandTest, NoCandidateEndsWithTheLookupsMessageAfterTheHomeIsLaidOut) {
    const Ended ended = ending_of(suite());
    EXPECT_EQ(ended.ending, intake::runner::Ending::Lookup);
    const std::string& message = ended.message;
    EXPECT_NE(message.find("INTAKE_BIN_jex is not set"), std::string::npos) << message;
    EXPECT_NE(message.find("the build places it there"), std::string::npos) << message;
    EXPECT_NE(message.find(quoted(suite_dir / "jex")), std::string::npos) << message;
    // A suite installed without our jex (the .deb) tells the user what to set.
    EXPECT_TRUE(
        ended.field("hint").starts_with("set INTAKE_BIN_jex to the jex to check, e.g. "
                                        "INTAKE_BIN_jex="))
        << ended.field("hint");
    // The check has ended, yet these entries exist: the home is laid out before the tool is looked
    // up, and a failed lookup does not remove them.
    EXPECT_TRUE(fs::exists(home / ".claude" / "settings.json"));
    EXPECT_TRUE(fs::exists(home / ".claude" / "LIVE_AGENT_IDS.json"));
    EXPECT_TRUE(fs::is_directory(home / "qor"));
}

TEST_F(ToolCommandTest, NoCandidateListsOtherToolVariablesInstead) {
    // Set in the order qor, hook but expected as "hook", "qor", with the INTAKE_BIN_ prefix
    // removed. INTAKE_BINARY lacks the last underscore of that prefix.
    env["INTAKE_BIN_qor"] = "/x/qor";
    env["INTAKE_BIN_hook"] = "/x/hook";
    env["INTAKE_BINARY"] = "unrelated";
    const std::string message = failure_of(suite());
    EXPECT_NE(message.find("INTAKE_BIN_jex is not set"), std::string::npos) << message;
    EXPECT_NE(message.find(R"("hook", "qor")"), std::string::npos) << message;
    // The advice about the build's own place gives way once variables for other tools are set.
    EXPECT_EQ(message.find("the build places it there"), std::string::npos) << message;
}

TEST_F(ToolCommandTest, ACandidateThatIsNoFileEndsWithANotFoundErrorNamingIt) {
    const fs::path missing = scratch() / "missing" / "jex";
    const fs::path directory = scratch() / "a-directory";
    fs::create_directory(directory);
    // An empty value, as CI leaves a variable it was given nothing for, is a candidate too.
    const std::tuple<fs::path, std::string, std::string> cases[] = {
        {missing, "no such file", "INTAKE_BIN_jex names "},
        {directory, "a directory, not a file", "INTAKE_BIN_jex names "},
        {"", "no such file", "INTAKE_BIN_jex is set but empty"},
    };
    for (const auto& [candidate, reason, hint] : cases) {
        // For the last case this sets the variable to an empty string, which is not the same as
        // unsetting it: no fallback to the suite's folder follows.
        env["INTAKE_BIN_jex"] = candidate.string();
        const Ended ended = ending_of(suite());
        EXPECT_EQ(ended.message,
                  "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: "
                  "PathError { path: " +
                      quoted(candidate) + ", err: Error { kind: NotFound, message: \"" + reason +
                      "\" } } }");
        // A candidate that proves to be no file ends as Setup. Lookup is the ending when there is
        // no candidate at all.
        EXPECT_EQ(ended.ending, intake::runner::Ending::Setup);
        EXPECT_TRUE(ended.field("hint").starts_with(hint)) << ended.field("hint");
    }
}

// What each way of naming no file is told to do: never the value back alone, and never a
// setting without its value.
TEST_F(ToolCommandTest, ACandidateThatIsNoFileGetsAHintThatSaysWhatToDo) {
    // With the variable unset, this folder is what makes the place beside the suite a candidate.
    // Without it the last case would end with the lookup's message and not with this hint.
    fs::create_directories(suite_dir / "jex");  // something beside the suite, but no file
    const fs::path missing = scratch() / "missing" / "jex";
    const std::string wd = working_dir.string();
    struct Case {
        std::optional<std::string> value;  // INTAKE_BIN_jex, or unset
        std::string start;                 // the hint's start, exact
        std::string within;                // a text the hint holds, or empty
    };
    // The value it's;$(x) becomes 'it'\''s;$(x)' in the hint: the quotes close, an escaped quote
    // follows, and they open again, so a shell sees one word and does not run $(x).
    const Case cases[] = {
        {"jex",
         "INTAKE_BIN_jex holds the bare name \"jex\", which is taken from the current folder (" +
             wd + "), never looked up on PATH: give it a path, e.g. INTAKE_BIN_jex=",
         "INTAKE_BIN_jex=\"$("},
        {"jex", "INTAKE_BIN_jex holds the bare name", "command -v jex)"},
        // A name that a shell would take apart is quoted in the settings to paste.
        {"it's;$(x)", "INTAKE_BIN_jex holds the bare name \"it's;$(x)\"",
         "command -v 'it'\\''s;$(x)')"},
        {"sub/jex",
         "INTAKE_BIN_jex names \"sub/jex\", taken from the current folder (" + wd +
             "): set it to the path of the jex file to check",
         ""},
        {missing.string(),
         "INTAKE_BIN_jex names " + quoted(missing) +
             ": set it to the path of the jex file to check",
         ""},
        {std::nullopt,
         "the jex beside the suite was tried, at " + quoted(suite_dir / "jex") +
             ": name the jex to check in INTAKE_BIN_jex",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            env["INTAKE_BIN_jex"] = *c.value;
        } else {
            // env lives on from case to case, so the variable must be erased. Setting it to an
            // empty string would test the empty candidate instead.
            env.erase("INTAKE_BIN_jex");
        }
        const std::string hint = ending_of(suite()).field("hint");
        EXPECT_TRUE(hint.starts_with(c.start)) << hint;
        // Searching for an empty text finds it at position 0, so a case with no inner text passes
        // here.
        EXPECT_NE(hint.find(c.within), std::string::npos) << hint;
        EXPECT_FALSE(hint.ends_with("=")) << hint;
    }
}

TEST_F(ToolCommandTest, AWrapperIsSplitAtEverySingleSpace) {
    place_tool(suite_dir);
    const std::string tool = (suite_dir / "jex").string();
    struct Case {
        std::string wrapper;
        std::string program;
        std::vector<std::string> arguments;
    };
    // The first word is the program and the tool's path comes last. Two spaces in a row enclose an
    // empty word, so "qemu  -L /usr" gives qemu, then "", -L, /usr and the tool.
    const Case cases[] = {
        {"wine", "wine", {tool}},
        {"valgrind -q", "valgrind", {"-q", tool}},
        {"qemu  -L /usr", "qemu", {"", "-L", "/usr", tool}},
    };
    for (const auto& c : cases) {
        env["INTAKE_TARGET_X86_64_LINUX_GNU_RUNNER"] = c.wrapper;
        const auto command = tool_command(home, suite());
        const auto& expected = c.arguments;
        EXPECT_EQ(command.program, c.program) << c.wrapper;
        EXPECT_EQ(command.arguments, expected) << c.wrapper;
    }
}

TEST_F(ToolCommandTest, ARelativeToolPathIsStartedAsGivenAndABareNameFromTheCurrentFolder) {
    // The lookup examines a relative path from the current folder, where the tool then starts.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back below, before the
    // bare-name results are compared.
    fs::current_path(working_dir);
    place_tool(working_dir / "sub");
    for (const std::string relative : {"sub/jex", "./sub/jex", "sub/../sub/jex"}) {
        env["INTAKE_BIN_jex"] = relative;
        // The path comes back letter for letter: neither "./" nor "sub/.." is tidied away.
        EXPECT_EQ(tool_command(home, suite()).program, relative);
    }
    // A bare name would be started through a PATH search: never, a jex on PATH must not stand
    // in for the one named.
    env["INTAKE_BIN_jex"] = "jex";
    // No jex lies directly in working_dir yet, only one in sub, so this call must fail. After
    // place_tool the same value succeeds and comes back as a full path, which no PATH search can
    // redirect.
    const std::string bare_failure = failure_of(suite());
    place_tool(working_dir);
    const std::string bare_program = tool_command(home, suite()).program;
    fs::current_path(previous);
    EXPECT_EQ(bare_failure,
              "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: "
              "PathError { path: " +
                  quoted(working_dir / "jex") +
                  ", err: Error { kind: NotFound, message: \"no such file\" } } }");
    EXPECT_EQ(bare_program, (working_dir / "jex").string());
}

TEST_F(ToolCommandTest, AWrapperIsTakenAsItIsSplitAndIgnoredWhenNotText) {
    place_tool(suite_dir);
    const std::string tool = (suite_dir / "jex").string();
    const std::string variable = "INTAKE_TARGET_X86_64_LINUX_GNU_RUNNER";
    // An empty first word is an empty program, which then fails to start.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {tool}},
        {" wine", {"wine", tool}},
        {"  ", {"", "", tool}},
    };
    for (const auto& [wrapper, arguments] : cases) {
        env[variable] = wrapper;
        const auto command = tool_command(home, suite());
        EXPECT_EQ(command.program, "") << wrapper;
        EXPECT_EQ(command.arguments, arguments) << wrapper;
    }
    // The byte 0xff never occurs in UTF-8. The variable stays set, but its value is skipped as if
    // there were no wrapper, unlike an empty value, which does count.
    env[variable] = "wine\xff";
    not_text.insert(variable);
    const auto command = tool_command(home, suite());
    EXPECT_EQ(command.program, tool);
    EXPECT_TRUE(command.arguments.empty());
}

TEST_F(ToolCommandTest, TheRunsLimitsAreTheRunsSettings) {
    place_tool(suite_dir);
    // No check is running at this point, so the defaults apply: 1 MiB of output and 60 seconds.
    EXPECT_EQ(tool_command(home, suite()).output_limit, std::size_t{1} << 20);
    EXPECT_EQ(tool_command(home, suite()).time_limit, std::chrono::seconds(60));
    // Read once by the runner, never again by a check: the environment is not looked at.
    env["INTAKE_OUTPUT_LIMIT"] = "3K";
    // Reading the variable would give 3 * 1024 = 3072, so the 5000 expected below can only come
    // from these settings. The outcome keeps a pointer to them, so they must be declared before it
    // and outlive it.
    intake::runner::Settings settings;
    settings.run_time_limit = std::chrono::seconds(7);
    settings.output_limit = 5000;
    intake::runner::CheckOutcome outcome{.settings = &settings};
    // The object needs a name: an unnamed one would be destroyed at the end of this statement,
    // before the calls that should see its settings.
    const intake::runner::RunningCheck in_a_check(outcome);
    EXPECT_EQ(tool_command(home, suite()).output_limit, 5000u);
    EXPECT_EQ(tool_command(home, suite()).time_limit, std::chrono::seconds(7));
}

TEST_F(ToolCommandTest, AFileNamedClaudeEndsTheCheckWithTheFileSystemError) {
    std::ofstream(home / ".claude") << "in the way";
    const Ended ended = ending_of(suite());
    const std::string& message = ended.message;
    // The code and text after this point differ between systems, so only the start is fixed here.
    EXPECT_TRUE(message.starts_with("called `Result::unwrap()` on an `Err` value: Os { code: "))
        << message;
    EXPECT_EQ(ended.field("path"), (home / ".claude").string());
    // The system's own error, passed on whole: on Linux
    // Os { code: 17, kind: AlreadyExists, message: "File exists" }.
    auto made = intake::files::create_dir_all(home / ".claude");
    // error() is read next, which needs a failed result, so the test stops here if the call
    // succeeded. The file is still in the way, so the same call meets the same error.
    ASSERT_FALSE(made);
    EXPECT_EQ(message, "called `Result::unwrap()` on an `Err` value: " + made.error().debug());
}

TEST(RunTimeout, AcceptsWholeSecondsOnly) {
    using intake::runner::parse_run_timeout;
    EXPECT_EQ(parse_run_timeout(std::nullopt).value(), std::chrono::seconds(60));
    // Zero is accepted, and the upper bound is one day: 86400 passes and 86401 is refused.
    EXPECT_EQ(parse_run_timeout("0").value(), std::chrono::seconds(0));
    EXPECT_EQ(parse_run_timeout("86400").value(), std::chrono::seconds(86400));
    for (const char* bad : {"", "-1", "1.5", "abc", "10s", " 5", "86401", "99999999999"}) {
        auto parsed = parse_run_timeout(bad);
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(parsed) << bad;
        EXPECT_NE(parsed.error().display().find("INTAKE_RUN_TIMEOUT"), std::string::npos);
    }
}

TEST(OutputLimit, TakesBytesKibOrMibWithinItsBounds) {
    using intake::runner::parse_output_limit;
    // Both ends are included: 2 is the least, and 1024M and 1048576K are the same greatest value,
    // 1073741824 bytes. One byte more, 1073741825, is in the refused list. The suffix may be in
    // either case, and leading zeros do no harm.
    const std::pair<std::optional<std::string_view>, std::size_t> accepted[] = {
        {std::nullopt, std::size_t{1} << 20},
        {"2", 2},
        {"4096", 4096},
        {"64K", 64 * 1024},
        {"64k", 64 * 1024},
        {"1M", std::size_t{1} << 20},
        {"3m", std::size_t{3} << 20},
        {"1024M", std::size_t{1} << 30},
        {"1048576K", std::size_t{1} << 30},
        {"007", 7},
    };
    for (const auto& [value, bytes] : accepted) {
        const auto parsed = parse_output_limit(value);
        ASSERT_TRUE(parsed) << value.value_or("(unset)") << ": " << parsed.error().display();
        EXPECT_EQ(parsed.value(), bytes) << value.value_or("(unset)");
    }
    // 0K and 0M are below the bound however they are written; 18014398509481984K would wrap
    // around to 0 in 64 bits if multiplied unchecked.
    for (const char* bad : {"",
                            "0",
                            "1",
                            "0K",
                            "0M",
                            "1025M",
                            "1048577K",
                            "1073741825",
                            "1G",
                            "K",
                            "M",
                            "-1",
                            "+5",
                            " 5",
                            "5 ",
                            "5KB",
                            "5KiB",
                            "1.5M",
                            "0x10",
                            "18014398509481984K",
                            "99999999999999999999"}) {
        // The last value in the list is too large for 64 bits even before a suffix could multiply
        // it, so reading the digits has to notice overflow too.
        const auto parsed = parse_output_limit(bad);
        ASSERT_FALSE(parsed) << bad;
        // The message repeats the refused text in quotes, so a stray space, as in " 5" or "5 ",
        // can be seen.
        EXPECT_EQ(parsed.error().display(),
                  "INTAKE_OUTPUT_LIMIT must be a number of bytes from 2 to 1024M (K for KiB, M "
                  "for MiB), not " +
                      intake::text::debug_quoted(bad));
    }
}

}  // namespace
