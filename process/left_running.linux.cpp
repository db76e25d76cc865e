#include "process/left_running.linux.hpp"

#include <cstring>
#include <string>

#include "base/errors/result.hpp"
#include "process/supervisor_protocol.linux.h"

namespace intake::process {

namespace {

bool needs_no_quotes(std::string_view word) {
    if (word.empty())
        return false;
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("_@%+=:,./-", c) != nullptr;
        if (!safe || c == '\0')
            return false;
    }
    return true;
}

void append_word(std::string& line, std::string_view word) {
    if (!line.empty())
        line += ' ';
    if (needs_no_quotes(word)) {
        line += word;
        return;
    }
    line += '\'';
    for (const char c : word) {
        if (c == '\'') {
            line += "'\\''";
        } else {
            line += c;
        }
    }
    line += '\'';
}

}  // namespace

std::string command_line_text(std::string_view cmdline) {
    if (cmdline.ends_with('\0'))
        cmdline.remove_suffix(1);
    std::string line;
    if (cmdline.empty())
        return line;
    while (true) {
        const std::size_t end = cmdline.find('\0');
        append_word(line, cmdline.substr(0, end));
        if (end == std::string_view::npos)
            break;
        cmdline.remove_prefix(end + 1);
    }
    return line;
}

std::optional<LeftProcess> left_process_from_report(std::string_view follows) {
    supervisor_left_process told;
    if (follows.size() < sizeof told)
        return std::nullopt;
    std::memcpy(&told, follows.data(), sizeof told);
    follows.remove_prefix(sizeof told);
    if (told.program_length < 0 || told.command_length < 0 ||
        static_cast<std::size_t>(told.program_length) +
                static_cast<std::size_t>(told.command_length) !=
            follows.size()) {
        return std::nullopt;
    }
    LeftProcess left;
    left.pid = told.pid;
    left.program = std::string(follows.substr(0, static_cast<std::size_t>(told.program_length)));
    left.program_is_name = (told.flags & SUPERVISOR_PROGRAM_IS_NAME) != 0;
    if ((told.flags & SUPERVISOR_PROGRAM_CUT) != 0)
        left.program += "...";
    if ((told.flags & SUPERVISOR_COMMAND_UNSEEN) != 0) {
        left.command_line_unseen = "it could not be read";
    } else {
        left.command_line =
            command_line_text(follows.substr(static_cast<std::size_t>(told.program_length)));
        left.command_line_cut = (told.flags & SUPERVISOR_COMMAND_CUT) != 0;
    }
    if (told.held_error != 0) {
        left.held_unseen = Error::os(told.held_error).display();
    } else {
        left.held = HeldStreams{.input = (told.held & SUPERVISOR_HELD_STDIN) != 0,
                                .output = (told.held & SUPERVISOR_HELD_STDOUT) != 0,
                                .errors = (told.held & SUPERVISOR_HELD_STDERR) != 0};
    }
    return left;
}

}  // namespace intake::process
