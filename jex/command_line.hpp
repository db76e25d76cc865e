#pragma once

// jex's command line:
//   jex new-alarm AGENT-ID WHEN [--message-file PATH | [--] BODY]
//   jex --help | jex new-alarm --help

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jex {

enum class BodySource { StandardInput, MessageFile, Argument };

struct NewAlarmRequest {
    std::string agent_id;
    std::string when;
    BodySource source = BodySource::StandardInput;
    std::string message_file;   // MessageFile only
    std::string body_argument;  // Argument only
};

struct ShowHelp {};

struct UsageError {
    std::string reason;
};

using Command = std::variant<NewAlarmRequest, ShowHelp, UsageError>;

// Reads the arguments after the program name. Options may stand anywhere before "--"; after it
// every argument is positional, so a body may start with "-".
Command parse_command_line(const std::vector<std::string>& arguments);

// The synopsis, for usage errors and the help text.
inline constexpr std::string_view kUsage =
    "usage: jex new-alarm AGENT-ID WHEN [--message-file PATH | [--] BODY]\n"
    "       jex --help\n";

}  // namespace jex
