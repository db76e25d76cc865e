#pragma once

// The command line that has cmd.exe run a batch file with arguments that arrive as written.
//
// cmd.exe reads the text after "/c" by rules of its own, not the C runtime's: with "/s" it drops
// the first and the last quote of that text; it expands %NAME% everywhere, also inside quotes,
// and has no escape for "%" there (Wine's expands what it expanded once more); it ends the
// command at a line break and drops carriage returns; outside quotes it acts on & | < > ( ) ^
// and splits a batch file's arguments at blanks, ',', ';' and '='. Inside quotes everything
// else is literal (with "/v:off", '!' too).
// So each argument goes in quotes, and one that holds what no quoting survives is refused.

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::process {

// `"<cmd_exe>" /d /e:on /v:off /s /c ""<program>" "<argument>" ...""`, where each argument
// reaches the batch file `program` whole as its %~1..%~N (and %1..%N in quotes), and a program it
// hands %* on to splits them back the same. An InvalidInput error, naming the argument and what
// in it cannot pass, when the program's path or an argument holds a quote, a "%", a control
// character other than a tab (a NUL never gets here), or (an argument) ends with a backslash.
Result<std::wstring> batch_command_line(std::wstring_view cmd_exe, std::wstring_view program,
                                        const std::vector<std::string>& arguments);

}  // namespace intake::process
