// Runs the built jex as the suite does: a fresh home with QOR_HOME inside, pipes for all three
// streams, and only the exit code, standard error and the files left behind to judge by.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "jex/when.hpp"
#include "tests/jex/run_program.hpp"
#include "tests/support/file_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;

constexpr const char* kMangledBody = "C:/Program Files/Git/gsd-plan-phase 19";

struct Scheduled {
    std::string id;
    std::string agent;
    std::string due;
};

// The fields of the success line, or nullopt when stderr has none.
std::optional<Scheduled> scheduled_line(const std::string& stderr_bytes) {
    static const std::regex kLine("NEW-ALARM-SCHEDULED id=(\\S+) agent=(\\S+) due=(\\S+)\n");
    std::smatch match;
    if (!std::regex_search(stderr_bytes, match, kLine))
        return std::nullopt;
    return Scheduled{match[1], match[2], match[3]};
}

// Names in the directory, sorted; none when it does not exist.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A path as the messages show it: quoted, with backslashes and quotes escaped.
std::string quoted(const fs::path& path) {
    return intake::text::debug_quoted(intake::text::path_to_utf8(path));
}

std::string now_plus(std::chrono::seconds offset) {
    return jex::format_iso_utc(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset);
}

class JexEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        auto home = intake::tempdir::TempDir::create();
        ASSERT_TRUE(home) << home.error().debug();
        home_.emplace(std::move(home).value());
        qor_ = home_->path() / "qor";
        fs::create_directory(qor_);
        inbox_ = home_->path() / "inbox";
        fs::create_directory(inbox_);
        environment_ = {{"HOME", home_->path().string()},
                        {"USERPROFILE", home_->path().string()},
                        {"QOR_HOME", qor_.string()}};
    }

    jex_test::ProgramOutcome jex(Args arguments, std::string stdin_bytes = "",
                                 std::optional<std::uint64_t> file_size_limit = std::nullopt) {
        jex_test::ProgramInput input;
        input.arguments = std::move(arguments);
        input.stdin_bytes = std::move(stdin_bytes);
        input.file_size_limit = file_size_limit;
        for (const auto& [name, value] : environment_)
            input.environment.push_back(name + "=" + value);
        auto outcome = jex_test::run_program(JEX_PATH, input);
        if (!outcome) {
            ADD_FAILURE() << "running " << JEX_PATH << ": " << outcome.error().debug();
            return {};
        }
        return std::move(outcome).value();
    }

    // A message file in a directory of its own, away from QOR_HOME.
    std::string message_file(const std::string& bytes) {
        const fs::path path = inbox_ / "msg.txt";
        test_support::write_file_bytes(path, bytes);
        return path.string();
    }

    fs::path alarms() const { return qor_ / "alarms"; }

    std::optional<intake::tempdir::TempDir> home_;
    fs::path qor_;
    fs::path inbox_;
    std::map<std::string, std::string> environment_;
};

TEST_F(JexEndToEnd, PassesTheSuitesThreeChecks) {
    const struct {
        std::string name;
        Args arguments;
        std::string stdin_bytes;
        int exit_code;
        std::vector<std::string> markers;
    } cases[] = {
        {"stdin body",
         {"new-alarm", "test-id", "+1h"},
         "stdin reminder body",
         0,
         {"NEW-ALARM-SCHEDULED"}},
        {"message file body",
         {"new-alarm", "test-id", "+1h", "--message-file", message_file("reminder from file\n")},
         "",
         0,
         {"NEW-ALARM-SCHEDULED"}},
        {"mangled positional body",
         {"new-alarm", "test-id", "+1h", "--", kMangledBody},
         "",
         2,
         {"NEW-ALARM-INVALID", "MSYS-mangled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = jex(c.arguments, c.stdin_bytes);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.stderr_bytes;
        for (const auto& marker : c.markers)
            EXPECT_THAT(outcome.stderr_bytes, HasSubstr(marker));
    }
}

TEST_F(JexEndToEnd, StdinBodyIsStoredAsOneWholeFileUnderQorHome) {
    const std::string earliest_due = now_plus(std::chrono::hours{1});
    const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "stdin reminder body");
    const std::string latest_due = now_plus(std::chrono::hours{1});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;

    const auto line = scheduled_line(outcome.stderr_bytes);
    ASSERT_TRUE(line) << outcome.stderr_bytes;
    EXPECT_EQ(line->agent, "test-id");
    // ISO times of one width compare as text.
    EXPECT_GE(line->due, earliest_due);
    EXPECT_LE(line->due, latest_due);
    // std::regex: GoogleTest's own matcher on Windows knows no repetition counts.
    EXPECT_TRUE(std::regex_match(line->id, std::regex("[0-9]{8}T[0-9]{6}Z-[0-9a-f]{16}")))
        << line->id;

    // Only the final file: no temporary one left beside it.
    ASSERT_EQ(entries(alarms()), std::vector<std::string>{line->id + ".json"});
    const std::string json = test_support::read_file_bytes(alarms() / (line->id + ".json"));
    EXPECT_THAT(json, HasSubstr("\"id\": \"" + line->id + "\""));
    EXPECT_THAT(json, HasSubstr("\"agent_id\": \"test-id\""));
    EXPECT_THAT(json, HasSubstr("\"due\": \"" + line->due + "\""));
    EXPECT_THAT(json, HasSubstr("\"created\": \""));
    EXPECT_THAT(json, HasSubstr("\"body\": \"stdin reminder body\""));
}

TEST_F(JexEndToEnd, StandardInputIsTakenAsBytes) {
    // Read as text on Windows, "\r\n" would lose its "\r" and Ctrl-Z would end the input.
    const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "one\r\ntwo\x1A three\r\n");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const auto line = scheduled_line(outcome.stderr_bytes);
    ASSERT_TRUE(line) << outcome.stderr_bytes;
    EXPECT_THAT(test_support::read_file_bytes(alarms() / (line->id + ".json")),
                HasSubstr("\"body\": \"one\\r\\ntwo\\u001a three\\r\\n\""));
}

TEST_F(JexEndToEnd, MessageFileBodyIsStoredAndStandardInputLeftUnread) {
    const auto outcome = jex(
        {"new-alarm", "test-id", "+90s", "--message-file", message_file("reminder from file\n")},
        "not the body");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const auto line = scheduled_line(outcome.stderr_bytes);
    ASSERT_TRUE(line) << outcome.stderr_bytes;
    const std::string json = test_support::read_file_bytes(alarms() / (line->id + ".json"));
    EXPECT_THAT(json, HasSubstr("\"body\": \"reminder from file\\n\""));
    EXPECT_THAT(json, Not(HasSubstr("not the body")));
}

TEST_F(JexEndToEnd, ArgumentBodiesThatAreNotMangledAreStored) {
    const struct {
        std::string body;
        std::string json;
    } cases[] = {
        {"C:/Users/me/notes", "\"C:/Users/me/notes\""},
        {"see C:/Program Files/Git/x", "\"see C:/Program Files/Git/x\""},
        {"-5 degrees: take a coat", "\"-5 degrees: take a coat\""},
        // Beyond ASCII and any one code page: on Windows the arguments are read as UTF-16.
        {"caf\xC3\xA9 \xD0\xB6 \xE6\x97\xA5\xE6\x9C\xAC",
         "\"caf\xC3\xA9 \xD0\xB6 \xE6\x97\xA5\xE6\x9C\xAC\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto outcome = jex({"new-alarm", "test-id", "2999-01-01T00:00:00Z", "--", c.body});
        ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
        const auto line = scheduled_line(outcome.stderr_bytes);
        ASSERT_TRUE(line) << outcome.stderr_bytes;
        EXPECT_EQ(line->due, "2999-01-01T00:00:00Z");
        EXPECT_THAT(test_support::read_file_bytes(alarms() / (line->id + ".json")),
                    HasSubstr("\"body\": " + c.json));
    }
}

TEST_F(JexEndToEnd, MangledArgumentIsRefusedWithTheLikelyOriginalAndAWayOut) {
    const auto outcome = jex({"new-alarm", "test-id", "+1h", "--", kMangledBody});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_THAT(outcome.stderr_bytes,
                HasSubstr("NEW-ALARM-INVALID: MSYS-mangled body: \"C:/Program "
                          "Files/Git/gsd-plan-phase 19\" looks like a path rewritten by MSYS path "
                          "conversion; it was probably \"/gsd-plan-phase 19\".\n"));
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("MSYS_NO_PATHCONV=1"));
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("--message-file"));
    EXPECT_THAT(entries(qor_), IsEmpty());
}

TEST_F(JexEndToEnd, MangledLookingTextFromStandardInputIsTakenAsWritten) {
    // No shell rewrites standard input, so this is what its author meant.
    const auto outcome = jex({"new-alarm", "test-id", "+1h"}, kMangledBody);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-SCHEDULED"));
}

TEST_F(JexEndToEnd, UnreadableMessageFileIsRefusedNamingThePathAndTheError) {
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {inbox_ / "missing.txt", jex_test::missing_file_error()},
        {inbox_, jex_test::directory_read_error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto outcome =
            jex({"new-alarm", "test-id", "+1h", "--message-file", c.path.string()}, "stdin body");
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-INVALID: "));
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr(quoted(c.path)));
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr(c.error));
        EXPECT_THAT(entries(qor_), IsEmpty());
    }
}

TEST_F(JexEndToEnd, EmptyOrWhiteSpaceBodiesAreRefusedFromEverySource) {
    const struct {
        std::string name;
        Args extra_arguments;
        std::string stdin_bytes;
    } cases[] = {
        {"empty stdin", {}, ""},
        {"white-space stdin", {}, " \r\n\t\n"},
        {"empty argument", {"--", ""}, "stdin body"},
        {"white-space argument", {"   "}, "stdin body"},
        {"empty file", {"--message-file", message_file("")}, "stdin body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args arguments{"new-alarm", "test-id", "+1h"};
        arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
        const auto outcome = jex(arguments, c.stdin_bytes);
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-INVALID: the body is empty"));
        EXPECT_THAT(entries(qor_), IsEmpty());
    }
}

TEST_F(JexEndToEnd, MissingOrUnusableQorHomeIsRefused) {
    const struct {
        std::optional<std::string> value;
        std::string reason;
    } cases[] = {
        {std::nullopt, "NEW-ALARM-INVALID: QOR_HOME is not set"},
        {"", "NEW-ALARM-INVALID: QOR_HOME is not set"},
        {"qor", "NEW-ALARM-INVALID: QOR_HOME is not an absolute path: \"qor\""},
        {(qor_ / "missing").string(), "NEW-ALARM-INVALID: QOR_HOME is not an existing directory"},
        {message_file("x"), "NEW-ALARM-INVALID: QOR_HOME is not an existing directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            environment_["QOR_HOME"] = *c.value;
        } else {
            environment_.erase("QOR_HOME");
        }
        const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "stdin reminder body");
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr(c.reason));
        // Nothing falls back to the home directory either.
        EXPECT_EQ(entries(home_->path()), (std::vector<std::string>{"inbox", "qor"}));
        EXPECT_THAT(entries(qor_), IsEmpty());
    }
}

TEST_F(JexEndToEnd, BadAgentIdOrWhenIsRefused) {
    const struct {
        std::string agent_id;
        std::string when;
        std::string reason;
    } cases[] = {
        {"../escape", "+1h", "the agent id contains a path separator: \"../escape\""},
        {"", "+1h", "the agent id is empty"},
        {"a\tb", "+1h", "the agent id contains a control character"},
        {"test-id", "+1x", "bad WHEN \"+1x\""},
        {"test-id", "tomorrow", "bad WHEN \"tomorrow\""},
        {"test-id", "2001-01-01T00:00:00Z",
         "bad WHEN \"2001-01-01T00:00:00Z\": that time is not in the future"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent_id + " " + c.when);
        const auto outcome = jex({"new-alarm", c.agent_id, c.when}, "stdin reminder body");
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-INVALID: " + c.reason));
        EXPECT_THAT(entries(qor_), IsEmpty());
        EXPECT_THAT(entries(home_->path()), (std::vector<std::string>{"inbox", "qor"}));
    }
}

TEST_F(JexEndToEnd, UsageErrorsExitTwoWithTheUsage) {
    for (const Args& arguments :
         {Args{}, Args{"schedule"}, Args{"new-alarm", "test-id"},
          Args{"new-alarm", "test-id", "+1h", "--verbose"},
          Args{"new-alarm", "test-id", "+1h", "--message-file", "m.txt", "--", "body"}}) {
        const auto outcome = jex(arguments, "stdin reminder body");
        EXPECT_EQ(outcome.exit_code, 2) << outcome.stderr_bytes;
        EXPECT_THAT(outcome.stderr_bytes, HasSubstr("usage: jex new-alarm AGENT-ID WHEN"));
        EXPECT_THAT(outcome.stderr_bytes, Not(HasSubstr("NEW-ALARM-")));
        EXPECT_THAT(entries(qor_), IsEmpty());
    }
}

TEST_F(JexEndToEnd, HelpExplainsBodiesEnvironmentMarkersAndMsys) {
    for (const Args& arguments : {Args{"--help"}, Args{"new-alarm", "--help"}}) {
        const auto outcome = jex(arguments);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
        for (const char* topic :
             {"--message-file", "standard input", "+90s", "QOR_HOME", "NEW-ALARM-SCHEDULED",
              "NEW-ALARM-INVALID", "exit 2", "MSYS_NO_PATHCONV=1"}) {
            EXPECT_THAT(outcome.stdout_bytes, HasSubstr(topic));
        }
    }
}

TEST_F(JexEndToEnd, AnAlarmsPathTakenByAFileFailsTheStore) {
    test_support::write_file_bytes(alarms(), "in the way");
    const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "stdin reminder body");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-FAILED: cannot store the alarm"));
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr(quoted(alarms())));
    EXPECT_EQ(test_support::read_file_bytes(alarms()), "in the way");
    EXPECT_EQ(entries(qor_), std::vector<std::string>{"alarms"});
}

TEST_F(JexEndToEnd, AWriteFailingMidwayLeavesNoTemporaryFile) {
    if (!jex_test::can_limit_file_size())
        GTEST_SKIP() << "no file size limit on this platform";
    // The temporary file is created, then the write runs out of room.
    const auto outcome =
        jex({"new-alarm", "test-id", "+1h"}, "stdin reminder body", std::uint64_t{16});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("NEW-ALARM-FAILED: cannot store the alarm"));
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("File too large"));
    EXPECT_EQ(entries(qor_), std::vector<std::string>{"alarms"});
    EXPECT_THAT(entries(alarms()), IsEmpty());
}

TEST_F(JexEndToEnd, AlarmsMadeInTheSameSecondGetFilesOfTheirOwn) {
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "body " + std::to_string(i));
        ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
        const auto line = scheduled_line(outcome.stderr_bytes);
        ASSERT_TRUE(line) << outcome.stderr_bytes;
        expected.push_back(line->id + ".json");
        EXPECT_THAT(test_support::read_file_bytes(alarms() / expected.back()),
                    HasSubstr("\"body\": \"body " + std::to_string(i) + "\""));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(alarms()), expected);
    EXPECT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end());
}

TEST_F(JexEndToEnd, IllFormedUtf8BodyIsStoredWithReplacementsAndSaysSo) {
    const auto outcome = jex({"new-alarm", "test-id", "+1h"}, "caf\xE9 \"ok\"\x01\xFF!");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    EXPECT_THAT(outcome.stderr_bytes, HasSubstr("not valid UTF-8"));
    const auto line = scheduled_line(outcome.stderr_bytes);
    ASSERT_TRUE(line) << outcome.stderr_bytes;
    EXPECT_THAT(test_support::read_file_bytes(alarms() / (line->id + ".json")),
                HasSubstr("\"body\": \"caf\xEF\xBF\xBD \\\"ok\\\"\\u0001\xEF\xBF\xBD!\""));
}

}  // namespace
