/*
 * Turns the option table and a program's ProgramHelp into one string: a roff manual page or a
 * completion script for bash, zsh, fish or PowerShell. generated_text() picks the generator, and
 * each generator fetches option_help() afresh, so the five outputs list the same options in the
 * same order. The generators join wrapped help text into single lines, pass words through the
 * escaping or quoting function of the target language, and place the results in a fixed frame.
 * Escaping comes first and markup second, because markup that went through an escaper would be
 * printed as text. Nothing is written or kept between calls.
 */
#include "runner/generate.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace intake::runner {

namespace {

// One line of --help's text: its lines joined with spaces.
std::string joined(std::string_view text) {
    // Each newline becomes one space, so "a\nb" gives "a b", while a blank line would leave two
    // spaces. Text of several paragraphs therefore goes through paragraphs() first.
    std::string line;
    for (const char c : text)
        line += c == '\n' ? ' ' : c;
    return line;
}

// The returned views point into `text`, which must outlive them. "a\n\nb" gives "a" and "b"; empty
// text gives no paragraph, and a "\n\n" at the very end adds no empty one, because the loop stops
// once nothing is left.
std::vector<std::string_view> paragraphs(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        const std::size_t end = text.find("\n\n");
        // When no separator is left, `end` is npos and substr() takes the whole rest. The last
        // paragraph is thus stored before the loop breaks.
        found.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 2);
    }
    return found;
}

// ---- roff

// Text as roff prints it literally: backslashes, dashes (which would be hyphens, and break
// searching for options), quotes and backticks escaped, and a dot or apostrophe that starts a
// line, which would start a request, defused. Other than ASCII is written as \[uXXXX], which roff
// reads whatever encoding it assumes.
std::string roff(std::string_view text) {
    // Newlines pass through unchanged. A caller whose text must stay on one roff line joins it
    // first; the example commands rely on their line breaks being kept.
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare and shift as positive numbers where plain
        // char is signed.
        const auto byte = static_cast<unsigned char>(text[i]);
        // A dot or an apostrophe that starts a line would start a request.
        if ((i == 0 || text[i - 1] == '\n') && (byte == '.' || byte == '\''))
            escaped += "\\&";
        // `continue` here moves on to the next byte of the loop, past the ASCII and UTF-8 steps
        // below. A leading apostrophe gets both treatments: "'x" becomes \&\(aqx. A leading dot
        // gets \& here above and is then copied as plain ASCII.
        switch (byte) {
            case '\\':
                escaped += "\\e";
                continue;
            case '-':
                escaped += "\\-";
                continue;
            case '"':
                escaped += "\\(dq";
                continue;
            case '\'':
                escaped += "\\(aq";
                continue;
            case '`':
                escaped += "\\(ga";
                continue;
            default:
                break;
        }
        if (byte < 0x80) {
            escaped += static_cast<char>(byte);
            continue;
        }
        // UTF-8: the lead byte says how many continuation bytes follow.
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // The mask drops the length marker of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For the bytes C3 A9, C3 leaves 3, and (3 << 6) | 0x29 is 0xE9, written as
        // \[u00E9].
        std::uint32_t code = byte & (0x7F >> length);
        // Advancing `i` here consumes the continuation bytes, so the outer loop goes on with the
        // next character. The size test keeps a sequence cut off by the end of the text from
        // reading past it.
        for (int k = 1; k < length && i + 1 < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
        // Four bytes carry at most 21 bits, so six hex digits; with "\[u", "]" and the final null
        // that is 11 characters. Shorter codes are padded to four digits, the least roff takes in
        // this form.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\[u%04X]", static_cast<unsigned>(code));
        escaped += buffer;
    }
    return escaped;
}

// Takes raw text and escapes it itself, so its result must not go through roff() again: the
// backslash of \fB would be printed. The closing \fR returns to roman, whatever font was set
// before, so bold() and italic() are put side by side and not nested.
std::string bold(std::string_view text) {
    return "\\fB" + roff(text) + "\\fR";
}

std::string italic(std::string_view text) {
    return "\\fI" + roff(text) + "\\fR";
}

// Changes ASCII letters only and ignores the locale; bytes of other characters stay as they are.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// "--format human|json|tap" with the option and the literal choices in bold, a placeholder in
// italics.
std::string roff_option_head(const OptionHelp& option) {
    // The alias comes first, followed by ", ". manual_page() searches for that separator to
    // rebuild the head for the synopsis, so the two must change together.
    std::string head;
    if (!option.alias.empty())
        head += bold(option.alias) + ", ";
    head += bold(option.name);
    if (option.kind == ValueKind::Choice) {
        head += " ";
        for (std::size_t i = 0; i < option.choices.size(); ++i)
            head += (i == 0 ? "" : "|") + bold(option.choices[i]);
    } else if (option.kind != ValueKind::None) {
        head += " " + italic(option.value);
    }
    return head;
}

// .TP takes the next line as the term and what follows as its text. Each term must therefore fit
// on one line; the text is joined here, so no line break in it can reach roff.
void roff_entries(std::string& page, std::span<const HelpEntry> entries, bool terms_bold) {
    for (const HelpEntry& entry : entries) {
        page += ".TP\n" + (terms_bold ? bold(entry.term) : italic(entry.term)) + "\n" +
                roff(joined(entry.text)) + "\n";
    }
}

std::string manual_page(const ProgramHelp& help) {
    const ManualText& manual = help.manual;
    // A std::string because the pieces below are joined with +, which needs a string on one side.
    const std::string program(help.program);
    const std::vector<OptionHelp> options = option_help();

    // The arguments of .TH are title, section, date, source and manual name; the date stays empty.
    // The space after the program's name is added only when there is a version, so the source does
    // not end in a blank. Quotes inside the values are escaped by roff() and cannot end the quoted
    // argument.
    std::string page = ".TH " + roff(upper(program)) + " 1 \"\" \"" +
                       roff(program + (manual.version.empty() ? "" : " ")) + roff(manual.version) +
                       "\" \"User Commands\"\n";
    // Option names are not to be hyphenated, nor lines stretched between them.
    page += ".nh\n.ad l\n";
    page += ".SH NAME\n" + roff(program) + " \\- " + roff(manual.summary) + "\n";

    page += ".SH SYNOPSIS\n.B " + roff(program) + "\n[" + italic("FILTER") + "...]\n";
    for (const OptionHelp& option : options) {
        // find(", ") hits the separator that roff_option_head() put after the alias, and + 2 skips
        // it: "-h, --help" becomes "-h|--help", with each spelling still in its own bold markup.
        std::string head = roff_option_head(option);
        if (!option.alias.empty()) {
            // In the synopsis an alias is the other spelling: "[-h|--help]".
            head = bold(option.alias) + "|" + head.substr(head.find(", ") + 2);
        }
        // One option and its value stay on one line.
        std::string unbroken;
        for (const char c : head)
            unbroken += c == ' ' ? std::string("\\ ") : std::string(1, c);
        page += "[" + unbroken + "]\n";
    }
    page += "[" + bold("--") + "\\ " + italic("FILTER") + "...]\n";

    page += ".SH DESCRIPTION\n";
    bool first = true;
    // Split first, then join: joined() would turn the blank lines that separate paragraphs into
    // spaces.
    for (const std::string_view paragraph : paragraphs(manual.description)) {
        // .SH already starts a paragraph, so .PP goes only before the second and later ones.
        page += (first ? "" : ".PP\n") + roff(joined(paragraph)) + "\n";
        first = false;
    }

    page += ".SH OPTIONS\n";
    page += ".TP\n" + italic("FILTER") + "\n" +
            roff(
                "run only the checks whose names contain one of the FILTERs (with --exact: "
                "equal one); without a FILTER every check runs") +
            "\n";
    for (const OptionHelp& option : options)
        page += ".TP\n" + roff_option_head(option) + "\n" + roff(joined(option.help)) + "\n";
    page += ".TP\n" + bold("--") + "\n" + roff("take the remaining words as filters") + "\n";

    // A section whose list is empty is left out together with its heading; the same holds for the
    // environment, examples and files below.
    if (!manual.checks.empty()) {
        page += ".SH CHECKS\n";
        roff_entries(page, manual.checks, true);
    }
    if (!manual.variables.empty()) {
        page += ".SH ENVIRONMENT\n";
        roff_entries(page, manual.variables, true);
    }

    page += ".SH \"EXIT STATUS\"\n";
    page += ".TP\n.B 0\n" +
            roff(
                "every selected check passed, also when a filter selected none (unless "
                "--no-checks error is given), or --help, --list, --version or --generate did "
                "its work") +
            "\n";
    page += ".TP\n.B 101\n" +
            roff(
                "a check failed, the run was interrupted, the command line or a variable was "
                "rejected, a filter selected no check with --no-checks error, or a report could "
                "not be written") +
            "\n";

    if (!manual.examples.empty()) {
        page += ".SH EXAMPLES\n";
        first = true;
        // The explanation is joined and filled like other prose. The command stands between .nf
        // and .fi with its own line breaks, so an example of several lines is shown as it was
        // written.
        for (const HelpEntry& example : manual.examples) {
            page += (first ? "" : ".PP\n") + roff(joined(example.text)) + "\n";
            page += ".PP\n.RS 4\n.nf\n" + roff(example.term) + "\n.fi\n.RE\n";
            first = false;
        }
    }
    if (!manual.files.empty()) {
        page += ".SH FILES\n";
        // File names are set in italics, unlike the checks and variables above.
        roff_entries(page, manual.files, false);
    }
    return page;
}

// ---- shells

// The words of a shell list, one quoted argument each.
template <typename Quote>
std::string words(const std::vector<std::string_view>& items, Quote quote,
                  std::string_view separator = " ") {
    // `quote` is called once per item and returns the text to insert, so one loop serves bare
    // words and escaped ones. Items "a" and "b" left as they are give "a b"; an empty list gives
    // an empty string.
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i)
        list += (i == 0 ? "" : std::string(separator)) + quote(items[i]);
    return list;
}

// The views come from `help`, so the result must not outlive it. The order is that of the manual's
// list.
std::vector<std::string_view> check_names(const ProgramHelp& help) {
    std::vector<std::string_view> names;
    for (const HelpEntry& check : help.manual.checks)
        names.push_back(check.term);
    return names;
}

// A shell function name made of the program's: "intake-checks" gives "_intake_checks".
std::string function_name(std::string_view program) {
    // The leading underscore also keeps the name valid when the program's starts with a digit:
    // "3d.run" gives "_3d_run". Each byte of a character outside ASCII becomes its own underscore.
    std::string name = "_";
    for (const char c : program) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

// POSIX shells (bash, zsh): single quotes hold everything but a single quote.
std::string sh_quoted(std::string_view text) {
    // A single quote closes the string, adds an escaped quote and opens the string again: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The check names become one quoted string in the script's `checks` variable, which compgen -W
// splits at blanks. A name with a space in it would be offered as separate words.
std::string bash_script(const ProgramHelp& help) {
    const std::string program(help.program);
    const std::string function = function_name(program);
    const std::vector<OptionHelp> options = option_help();
    const std::string checks =
        sh_quoted(words(check_names(help), [](auto w) { return std::string(w); }));

    std::vector<std::string_view> option_words;
    for (const OptionHelp& option : options) {
        option_words.push_back(option.name);
        if (!option.alias.empty())
            option_words.push_back(option.alias);
    }
    // "--" is not in the option table, so it is added by hand, as the manual page does.
    option_words.push_back("--");

    // The branches of the script's `case $prev in`, one for each option that takes a value. An
    // option without one gets no branch, so the word after it is completed as an option or a check
    // name.
    std::string cases;
    for (const OptionHelp& option : options) {
        if (option.kind == ValueKind::None)
            continue;
        // Both spellings share one branch, as in '--name'|'-n').
        std::string pattern = sh_quoted(option.name);
        if (!option.alias.empty())
            pattern += "|" + sh_quoted(option.alias);
        cases += "        " + pattern + ")\n";
        switch (option.kind) {
            case ValueKind::Choice:
                // bash replaces the whole word with what is offered. Where "--format=js" is one
                // word, the script sets prefix to "--format=" and cur to "js", and -P puts the
                // prefix back: "--format=json". Where "=" splits words, the prefix is empty.
                cases += "            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -W " +
                         sh_quoted(words(option.choices, [](auto w) { return std::string(w); })) +
                         " -- \"$cur\")\n";
                break;
            case ValueKind::Filter:
                cases +=
                    "            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -W \"$checks\" "
                    "-- \"$cur\")\n";
                break;
            case ValueKind::File:
                // `compopt -o filenames` tells readline that the results are paths, so it adds a
                // slash to folders and quotes special characters.
                cases +=
                    "            compopt -o filenames 2>/dev/null\n"
                    "            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -f -- "
                    "\"$cur\")\n";
                break;
            default:  // a number or a word: nothing to offer
                break;
        }
        // Returning here keeps options and check names from being offered where a value belongs.
        cases += "            return ;;\n";
    }

    // The order of the script's steps matters. "=" is resolved first, because it decides what cur
    // and prev are. The search for "--" comes before the `case`, so that an option's name after
    // "--" counts as a filter; it stops short of the current word, so a "--" still being typed
    // does not count. For the words prog, --format, = and js, cword is 3 and prev is "=", so prev
    // is taken from word 1, --format.
    return "# bash completion for " + program + ", made by `" + program +
           " --generate bash`.\n"
           "# Loaded from bash-completion's folder, or with `source` from ~/.bashrc.\n" +
           function +
           "() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev= prefix= i\n"
           "    local cword=$COMP_CWORD\n"
           "    (( cword > 0 )) && prev=${COMP_WORDS[cword-1]}\n"
           "    # \"--format=js\" comes as the words --format, = and js where COMP_WORDBREAKS "
           "holds\n"
           "    # \"=\", else as one word.\n"
           "    if [[ $cur == = ]]; then\n"
           "        cur=\n"
           "    elif [[ $prev == = ]] && (( cword > 1 )); then\n"
           "        prev=${COMP_WORDS[cword-2]}\n"
           "    elif [[ $cur == --*=* ]]; then\n"
           "        prev=${cur%%=*}\n"
           "        prefix=$prev=\n"
           "        cur=${cur#*=}\n"
           "    fi\n"
           "    local checks=" +
           checks +
           "\n"
           "    # After \"--\" every word is a filter.\n"
           "    for (( i = 1; i < cword; i++ )); do\n"
           "        if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"$checks\" -- \"$cur\")\n"
           "            return\n"
           "        fi\n"
           "    done\n"
           "    case $prev in\n" +
           cases +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W " +
           sh_quoted(words(option_words, [](auto w) { return std::string(w); })) +
           " -- \"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"$checks\" -- \"$cur\")\n"
           "}\n"
           "complete -F " +
           function + " " + sh_quoted(program) + " " + sh_quoted(program + ".exe") + "\n";
}

// What zsh's _arguments shows in brackets or as a message: its separators escaped.
std::string zsh_described(std::string_view text) {
    // "a:b [c]" becomes a\:b \[c\]. This escaping is for _arguments alone; sh_quoted() is applied
    // afterwards to the whole specification, so that zsh hands the backslashes on.
    std::string escaped;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string zsh_script(const ProgramHelp& help) {
    const std::string program(help.program);
    const auto plain = [](std::string_view w) { return zsh_described(w); };
    // A list in parentheses is the form in which _arguments takes fixed candidates. It is built
    // once and used for options that take a filter and for the plain words at the end.
    const std::string check_list = "(" + words(check_names(help), plain) + ")";

    std::string described_options;
    for (const OptionHelp& option : option_help()) {
        // Each spelling gets a specification of its own. A Choice option --format with the value
        // name FORMAT gives '--format=[help]:FORMAT:(human json)'.
        std::vector<std::string_view> spellings{option.name};
        if (!option.alias.empty())
            spellings.push_back(option.alias);
        for (const std::string_view spelling : spellings) {
            // "--name=" takes the value after "=" or as the next word.
            std::string described(spelling);
            if (option.kind != ValueKind::None && spelling.starts_with("--"))
                described += "=";
            described += "[" + zsh_described(joined(option.help)) + "]";
            if (option.kind != ValueKind::None) {
                // The part between the colons is the message zsh shows for the value; what the
                // switch adds after it says where candidates come from.
                described += ":" + zsh_described(option.value) + ":";
                switch (option.kind) {
                    case ValueKind::Choice:
                        described += "(" + words(option.choices, plain) + ")";
                        break;
                    case ValueKind::Filter:
                        described += check_list;
                        break;
                    case ValueKind::File:
                        described += "_files";
                        break;
                    default:  // a number or a word: the message alone
                        described += " ";
                        break;
                }
            }
            // An option that may be given again is offered again.
            if (option.kind == ValueKind::Filter)
                described = "*" + described;
            described_options += "  " + sh_quoted(described) + " \\\n";
        }
    }
    // "#compdef" has to be the first line, since that is where zsh's completion system looks for
    // it. -s lets single-letter options be combined, and -S ends options at "--". Each option line
    // ends in a backslash that continues the command, and the "*:check:" line closes it, so it
    // must stay last.
    return "#compdef " + program + " " + program + ".exe\n" + "# zsh completion for " + program +
           ", made by `" + program + " --generate zsh`: a file named _" + program +
           " in a folder on $fpath.\n" + "_arguments -s -S \\\n" + described_options + "  " +
           sh_quoted("*:check:" + check_list) + "\n";
}

// fish: single quotes hold everything but a backslash and a single quote, each escaped.
std::string fish_quoted(std::string_view text) {
    // Unlike in sh, the quote can be escaped inside the string: it's becomes 'it\'s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The first `complete` line turns file names off for the whole command with -f. Options that take
// a file turn them on again with -F.
std::string fish_script(const ProgramHelp& help) {
    const std::string program(help.program);
    const std::string command = "complete -c " + fish_quoted(program);
    std::string script = "# fish completion for " + program + ", made by `" + program +
                         " --generate fish`.\n"
                         "# The words that are not options are filters: check names, not files.\n" +
                         command + " -f\n";
    for (const OptionHelp& option : option_help()) {
        std::string line = command;
        // "--" is tested before "-", which would match long names too. fish wants the names
        // without dashes, so "--help" becomes -l 'help' and "-h" becomes -s 'h'. An empty alias
        // matches neither test and adds nothing.
        for (const std::string_view spelling : {option.name, option.alias}) {
            if (spelling.starts_with("--"))
                line += " -l " + fish_quoted(spelling.substr(2));
            else if (spelling.starts_with("-"))
                line += " -s " + fish_quoted(spelling.substr(1));
        }
        switch (option.kind) {
            case ValueKind::Choice: {
                // -a takes one argument and splits it at spaces, so the choices are joined first
                // and quoted as a whole. -x means that a value is required and that files are not
                // offered.
                std::string choices;
                for (const std::string_view choice : option.choices)
                    choices += (choices.empty() ? "" : " ") + std::string(choice);
                line += " -x -a " + fish_quoted(choices);
                break;
            }
            case ValueKind::Filter: {
                std::string names;
                for (const std::string_view name : check_names(help))
                    names += (names.empty() ? "" : " ") + std::string(name);
                line += " -x -a " + fish_quoted(names);
                break;
            }
            case ValueKind::File:
                line += " -r -F";
                break;
            case ValueKind::Free:
                line += " -x";
                break;
            case ValueKind::None:
                break;
        }
        script += line + " -d " + fish_quoted(joined(option.help)) + "\n";
    }
    // Each check gets its own line, so that its description is shown beside it; the list given to
    // a Filter option above carries names alone.
    for (const HelpEntry& check : help.manual.checks) {
        script += command + " -a " + fish_quoted(check.term) + " -d " +
                  fish_quoted(joined(check.text)) + "\n";
    }
    return script;
}

// PowerShell: single quotes hold everything but a single quote, which is doubled.
std::string ps_quoted(std::string_view text) {
    // The extra quote is added before the character itself, so it's becomes 'it''s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// The script compares these words with its own literals 'None', 'Choice' and 'Filter', so a change
// here needs the same change in powershell_script(). 'Free' and 'File' both end in the script's
// default branch.
std::string_view ps_kind(ValueKind kind) {
    switch (kind) {
        case ValueKind::None:
            return "None";
        case ValueKind::Free:
            return "Free";
        case ValueKind::Choice:
            return "Choice";
        case ValueKind::File:
            return "File";
        case ValueKind::Filter:
            return "Filter";
    }
    // Reached only by a value outside the enumerators.
    return "Free";
}

// The checks and options become two arrays of objects at the top of the script block; the logic
// after them is fixed text that reads only those arrays.
std::string powershell_script(const ProgramHelp& help) {
    const std::string program(help.program);
    std::string checks;
    for (const HelpEntry& check : help.manual.checks) {
        checks += "        [pscustomobject]@{ Name = " + ps_quoted(check.term) +
                  "; Help = " + ps_quoted(joined(check.text)) + " }\n";
    }
    std::string options;
    for (const OptionHelp& option : option_help()) {
        // No choices leave this empty, and the script then holds "@()", an empty array.
        std::string values;
        for (const std::string_view choice : option.choices)
            values += (values.empty() ? "" : ", ") + ps_quoted(choice);
        // An option without an alias gets '', which the script tests for, so that an empty
        // previous word does not match it and no empty candidate is offered.
        options += "        [pscustomobject]@{ Name = " + ps_quoted(option.name) +
                   "; Alias = " + ps_quoted(option.alias) +
                   "; Kind = " + ps_quoted(ps_kind(option.kind)) + "; Values = @(" + values +
                   "); Help = " + ps_quoted(joined(option.help)) + " }\n";
    }
    // A word counts as "before" only if it ends ahead of the cursor. In "p --format js" with the
    // cursor at 13, --format ends at 10 and counts, while js ends at 13 and is the word being
    // completed. The @( ) around $before keeps it an array even with one word, so that [-1] gives
    // a word and not a character. The command itself is never taken as the previous word.
    // Candidates are filtered by prefix at the end, with case respected.
    return "# PowerShell completion for " + program + ", made by `" + program +
           " --generate powershell`.\n"
           "# Dot-source it, e.g. from $PROFILE: . <folder>\\_" +
           program +
           ".ps1\n"
           "Register-ArgumentCompleter -Native -CommandName @(" +
           ps_quoted(program) + ", " + ps_quoted(program + ".exe") +
           ") -ScriptBlock {\n"
           "    param($wordToComplete, $commandAst, $cursorPosition)\n"
           "    $checks = @(\n" +
           checks +
           "    )\n"
           "    $options = @(\n" +
           options +
           "    )\n"
           "    # The words before the one being completed, the command first.\n"
           "    $before = @($commandAst.CommandElements |\n"
           "        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |\n"
           "        ForEach-Object { $_.Extent.Text })\n"
           "    $previous = if ($before.Count -gt 1) { $before[-1] } else { '' }\n"
           "    $filtersOnly = @($before | Select-Object -Skip 1) -contains '--'\n"
           "    $option = $options | Where-Object {\n"
           "        $_.Name -eq $previous -or ($_.Alias -ne '' -and $_.Alias -eq $previous)\n"
           "    } | Select-Object -First 1\n"
           "    $results = @()\n"
           "    if (-not $filtersOnly -and $option -and $option.Kind -ne 'None') {\n"
           "        switch ($option.Kind) {\n"
           "            'Choice' { $results = @($option.Values | ForEach-Object {\n"
           "                    [pscustomobject]@{ Name = $_; Help = $_; Type = 'ParameterValue' } "
           "}) }\n"
           "            'Filter' { $results = @($checks | ForEach-Object {\n"
           "                    [pscustomobject]@{ Name = $_.Name; Help = $_.Help; Type = "
           "'ParameterValue' } }) }\n"
           "            # A file name: PowerShell offers paths when a completer offers nothing.\n"
           "            default { return }\n"
           "        }\n"
           "    } elseif (-not $filtersOnly -and $wordToComplete.StartsWith('-')) {\n"
           "        $results = @($options | ForEach-Object {\n"
           "            [pscustomobject]@{ Name = $_.Name; Help = $_.Help; Type = 'ParameterName' "
           "}\n"
           "            if ($_.Alias -ne '') {\n"
           "                [pscustomobject]@{ Name = $_.Alias; Help = $_.Help; Type = "
           "'ParameterName' }\n"
           "            }\n"
           "        })\n"
           "        $results += [pscustomobject]@{ Name = '--'; Help = 'take the remaining words "
           "as filters'; Type = 'ParameterName' }\n"
           "    } else {\n"
           "        $results = @($checks | ForEach-Object {\n"
           "            [pscustomobject]@{ Name = $_.Name; Help = $_.Help; Type = 'ParameterValue' "
           "} })\n"
           "    }\n"
           "    $results |\n"
           "        Where-Object { $_.Name.StartsWith($wordToComplete, "
           "[System.StringComparison]::Ordinal) } |\n"
           "        ForEach-Object {\n"
           "            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, "
           "$_.Type, $_.Help)\n"
           "        }\n"
           "}\n";
}

}  // namespace

// The returned string owns its text and keeps no reference to `help`.
std::string generated_text(Generated what, const ProgramHelp& help) {
    switch (what) {
        case Generated::Manual:
            return manual_page(help);
        case Generated::Bash:
            return bash_script(help);
        case Generated::Zsh:
            return zsh_script(help);
        case Generated::Fish:
            return fish_script(help);
        case Generated::PowerShell:
            return powershell_script(help);
    }
    // Reached only by a value outside the enumerators, for which the text is empty.
    return {};
}

}  // namespace intake::runner
