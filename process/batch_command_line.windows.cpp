#include "process/batch_command_line.windows.hpp"

#include <cstddef>

#include "base/text/debug_quote.hpp"
#include "base/text/utf16.hpp"

namespace intake::process {
namespace {

// What in `text` cannot pass cmd.exe inside quotes, as a clause that follows "it"; empty when
// all of it can.
std::string_view what_cannot_pass(std::wstring_view text) {
    for (const wchar_t c : text) {
        switch (c) {
            case L'"':
                return "holds a quote, which would end cmd.exe's quoting and has no escape "
                       "there";
            case L'%':
                return "holds a '%', which cmd.exe expands as %NAME% even inside quotes and "
                       "has no escape for there";
            case L'\n':
                return "holds a line break, which ends cmd.exe's command";
            case L'\r':
                return "holds a carriage return, which cmd.exe drops from its command line";
            case L'\t':
                break;
            default:
                if (c < 0x20) {
                    return "holds a control character, which cmd.exe reads by rules of its own "
                           "(Ctrl-Z ends a line)";
                }
                break;
        }
    }
    return {};
}

Error refused(std::wstring_view program, const std::string& what, std::string_view reason) {
    return Error::custom(ErrorKind::InvalidInput,
                         "cmd.exe cannot start " + text::debug_quoted(text::wide_to_utf8(program)) +
                             " with " + what + " as written: it " + std::string(reason) +
                             ", so nothing is started");
}

void append_quoted(std::wstring& line, std::wstring_view text) {
    line += L'"';
    line += text;
    line += L'"';
}

}  // namespace

Result<std::wstring> batch_command_line(std::wstring_view cmd_exe, std::wstring_view program,
                                        const std::vector<std::string>& arguments) {
    if (const std::string_view reason = what_cannot_pass(program); !reason.empty())
        return refused(program, "its own path", reason);
    // "/d": no AutoRun command runs first; "/e:on": %~1 and %~dp0, which batch files rely on,
    // whatever the registry says; "/v:off": '!' is a plain character; "/s": only the outer
    // quotes added here are dropped, whatever the text between them.
    std::wstring line;
    append_quoted(line, cmd_exe);
    line += L" /d /e:on /v:off /s /c \"";
    // Backslashes only: cmd.exe may take a '/' in a command's name for a switch.
    std::wstring file(program);
    for (wchar_t& c : file) {
        if (c == L'/')
            c = L'\\';
    }
    append_quoted(line, file);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring argument = text::utf8_to_wide(arguments[i]);
        std::string_view reason = what_cannot_pass(argument);
        // Inside the quotes it needs, a backslash at the end would make the closing quote an
        // escaped one for the C runtime of a program the batch file hands %* on to.
        if (reason.empty() && argument.ends_with(L'\\'))
            reason =
                "ends with a backslash, which a program the batch file hands it on to "
                "would read with the closing quote as an escaped quote";
        if (!reason.empty()) {
            return refused(program,
                           "its argument " + std::to_string(i + 1) + ", " +
                               text::debug_quoted(arguments[i]) + ",",
                           reason);
        }
        line += L' ';
        append_quoted(line, argument);
    }
    line += L'"';
    return line;
}

}  // namespace intake::process
