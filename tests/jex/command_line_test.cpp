#include "jex/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

std::string joined(const Args& args) {
    std::string text;
    for (const auto& arg : args)
        text += "[" + arg + "]";
    return text;
}

TEST(JexCommandLine, NewAlarmTakesTheBodyFromOneSource) {
    const struct {
        Args args;
        jex::BodySource source;
        std::string agent_id;
        std::string when;
        std::string body_or_path;
    } cases[] = {
        {{"new-alarm", "test-id", "+1h"}, jex::BodySource::StandardInput, "test-id", "+1h", ""},
        {{"new-alarm", "test-id", "+1h", "--message-file", "/tmp/m.txt"},
         jex::BodySource::MessageFile,
         "test-id",
         "+1h",
         "/tmp/m.txt"},
        {{"new-alarm", "--message-file=/tmp/m.txt", "test-id", "+1h"},
         jex::BodySource::MessageFile,
         "test-id",
         "+1h",
         "/tmp/m.txt"},
        {{"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"},
         jex::BodySource::Argument,
         "test-id",
         "+1h",
         "C:/Program Files/Git/gsd-plan-phase 19"},
        {{"new-alarm", "test-id", "+1h", "body"},
         jex::BodySource::Argument,
         "test-id",
         "+1h",
         "body"},
        // After "--" everything is positional, options and all.
        {{"new-alarm", "test-id", "+1h", "--", "--message-file"},
         jex::BodySource::Argument,
         "test-id",
         "+1h",
         "--message-file"},
        {{"new-alarm", "test-id", "+1h", "--", "--help"},
         jex::BodySource::Argument,
         "test-id",
         "+1h",
         "--help"},
        {{"new-alarm", "--", "-agent", "+1h", "-5 degrees"},
         jex::BodySource::Argument,
         "-agent",
         "+1h",
         "-5 degrees"},
        // A lone "-" and an empty argument are bodies, not options.
        {{"new-alarm", "test-id", "+1h", "-"}, jex::BodySource::Argument, "test-id", "+1h", "-"},
        {{"new-alarm", "test-id", "+1h", ""}, jex::BodySource::Argument, "test-id", "+1h", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const jex::Command command = jex::parse_command_line(c.args);
        const auto* request = std::get_if<jex::NewAlarmRequest>(&command);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->source, c.source);
        EXPECT_EQ(request->agent_id, c.agent_id);
        EXPECT_EQ(request->when, c.when);
        EXPECT_EQ(c.source == jex::BodySource::MessageFile ? request->message_file
                                                           : request->body_argument,
                  c.body_or_path);
    }
}

TEST(JexCommandLine, HelpIsAnOptionBeforeTheOptionsEnd) {
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"new-alarm", "--help"},
                             Args{"new-alarm", "test-id", "-h"},
                             Args{"new-alarm", "test-id", "+1h", "--help", "body"}}) {
        SCOPED_TRACE(joined(args));
        EXPECT_TRUE(std::holds_alternative<jex::ShowHelp>(jex::parse_command_line(args)));
    }
}

TEST(JexCommandLine, UsageErrorsSayWhatIsWrong) {
    const struct {
        Args args;
        std::string reason;
    } cases[] = {
        {{}, "missing command"},
        {{"new-alarms"}, "unknown command \"new-alarms\""},
        {{"new-alarm"}, "missing AGENT-ID"},
        {{"new-alarm", "test-id"}, "missing WHEN"},
        {{"new-alarm", "test-id", "+1h", "remind", "me"}, "too many arguments"},
        {{"new-alarm", "test-id", "+1h", "-x"}, "unknown option \"-x\""},
        {{"new-alarm", "test-id", "+1h", "--message"}, "unknown option \"--message\""},
        {{"new-alarm", "test-id", "+1h", "--message-file"}, "--message-file needs a path"},
        {{"new-alarm", "test-id", "+1h", "--message-file="}, "--message-file needs a path"},
        {{"new-alarm", "test-id", "+1h", "--message-file", ""}, "--message-file needs a path"},
        {{"new-alarm", "test-id", "+1h", "--message-file", "a", "--message-file", "b"},
         "given twice"},
        {{"new-alarm", "test-id", "+1h", "--message-file", "a", "--", "body"}, "not both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const jex::Command command = jex::parse_command_line(c.args);
        const auto* usage = std::get_if<jex::UsageError>(&command);
        ASSERT_NE(usage, nullptr);
        EXPECT_NE(usage->reason.find(c.reason), std::string::npos) << usage->reason;
    }
}

}  // namespace
