#include "jex/command_line.hpp"

#include <optional>
#include <string_view>

#include "base/text/debug_quote.hpp"

namespace jex {

namespace {

constexpr std::string_view kMessageFile = "--message-file";

bool is_help(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

}  // namespace

Command parse_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return UsageError{"missing command"};
    if (is_help(arguments[0]))
        return ShowHelp{};
    if (arguments[0] != "new-alarm") {
        return UsageError{"unknown command " + intake::text::debug_quoted(arguments[0])};
    }

    std::vector<std::string> positionals;
    std::optional<std::string> message_file;
    bool options_ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (options_ended || argument.size() < 2 || argument.front() != '-') {
            positionals.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
        } else if (is_help(argument)) {
            return ShowHelp{};
        } else if (argument == kMessageFile || argument.starts_with("--message-file=")) {
            if (message_file)
                return UsageError{"--message-file given twice"};
            if (argument == kMessageFile) {
                if (++i == arguments.size())
                    return UsageError{"--message-file needs a path"};
                message_file = arguments[i];
            } else {
                message_file = std::string(argument.substr(kMessageFile.size() + 1));
            }
            if (message_file->empty())
                return UsageError{"--message-file needs a path"};
        } else {
            return UsageError{"unknown option " + intake::text::debug_quoted(argument) +
                              " (put \"--\" before a body that starts with \"-\")"};
        }
    }

    if (positionals.empty())
        return UsageError{"missing AGENT-ID"};
    if (positionals.size() == 1)
        return UsageError{"missing WHEN"};
    if (positionals.size() > 3) {
        return UsageError{"too many arguments: the body must be one argument (quote it)"};
    }

    NewAlarmRequest request;
    request.agent_id = positionals[0];
    request.when = positionals[1];
    if (positionals.size() == 3) {
        if (message_file)
            return UsageError{"give the body as an argument or with --message-file, not both"};
        request.source = BodySource::Argument;
        request.body_argument = positionals[2];
    } else if (message_file) {
        request.source = BodySource::MessageFile;
        request.message_file = *message_file;
    }
    return request;
}

}  // namespace jex
