// --generate: the manual page and the completions say what the option table says, and text
// from the program's tables cannot become roff requests.

#include "runner/generate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runner/options.hpp"
#include "runner/runner.hpp"

namespace intake::runner::testing {
namespace generate_test {

// Checks the generated manual page and shell completions against the same option table the parser
// is tested with, so a row that one of them misses makes a test fail. The tests walk
// option_help(), feed its words to the parser, and search each generated text for the spelling
// that format uses. The manual gets two further tests, for hostile table text and for the order of
// its sections, and the last test goes through run() to compare what the option prints with
// generated_text(). The small tables here supply the checks and variables that program_help()
// hands to them.
constexpr HelpEntry kChecks[] = {
    {"alpha_check", "wants 0 back"},
    {"beta_check", "wants \"B\"\nback"},
};
constexpr HelpEntry kVariables[] = {{"SOME_VARIABLE", "does a thing"}};

// Builds a fresh value on each call, so a test can overwrite fields, as the hostile one does,
// without touching the others.
ProgramHelp program_help() {
    ProgramHelp help;
    help.program = "some-suite";
    help.manual = {.summary = "verify a tool",
                   .description = "It checks.",
                   .checks = kChecks,
                   .variables = kVariables,
                   .version = "1.2.3"};
    return help;
}

// Lets a test write the words as a braced list. The result is true when the parser takes them.
Result<RunnerOptions> parsed(std::vector<std::string> words) {
    return parse_options(words);
}

// A choice the placeholder shows and the parser does not take (or the other way round) would
// make the completions offer what fails.
TEST(GeneratedOptions, EveryListedChoiceIsTakenAndNoOtherWord) {
    std::size_t choice_options = 0;
    for (const OptionHelp& option : option_help()) {
        if (option.kind != ValueKind::Choice)
            continue;
        ++choice_options;
        SCOPED_TRACE(std::string(option.name));
        // Stops the test here, since a choice with fewer than two words would mean the placeholder
        // was not split into its alternatives.
        ASSERT_GE(option.choices.size(), 2u);
        for (const std::string_view choice : option.choices) {
            EXPECT_TRUE(parsed({std::string(option.name), std::string(choice)}))
                << std::string(choice);
            EXPECT_FALSE(choice.empty());
        }
        // Without this, a parser that took any word at all would pass the loop above.
        EXPECT_FALSE(parsed({std::string(option.name), "not-a-choice"}));
    }
    // --format, --no-checks, --color and --generate at least.
    EXPECT_GE(choice_options, 4u);
}

TEST(GeneratedOptions, ValueKindsFollowThePlaceholders) {
    // Sorted by kind first and compared afterwards, so a new option that takes a file or a filter
    // fails the exact comparisons until it is listed there. Flags are only sampled, as plain ones
    // may come and go.
    std::set<std::string> files;
    std::set<std::string> filters;
    std::set<std::string> flags;
    for (const OptionHelp& option : option_help()) {
        if (option.kind == ValueKind::File)
            files.emplace(option.name);
        if (option.kind == ValueKind::Filter)
            filters.emplace(option.name);
        if (option.kind == ValueKind::None)
            flags.emplace(option.name);
    }
    EXPECT_EQ(files, std::set<std::string>{"--junit"});
    EXPECT_EQ(filters, std::set<std::string>{"--skip"});
    EXPECT_TRUE(flags.contains("--exact") && flags.contains("--help"));
    // It takes a value, so it must not be offered as a bare flag.
    EXPECT_FALSE(flags.contains("--threads"));
}

// Every option and every check in every text: a row added to the table is in each of them
// without anything else to write.
TEST(Generated, EachTextNamesEveryOptionAndCheck) {
    struct Case {
        Generated what;
        // Turns an option into the form it has in this text. The lambdas capture nothing, so they
        // convert to a plain function pointer.
        std::string (*spelt)(std::string_view option);
    };
    const Case cases[] = {
        {Generated::Manual,
         [](std::string_view option) {
             // Each hyphen is escaped and the word set in bold: --skip is looked for as
             // \fB\-\-skip\fR.
             std::string escaped;
             for (const char c : option)
                 escaped += c == '-' ? std::string("\\-") : std::string(1, c);
             return "\\fB" + escaped + "\\fR";
         }},
        {Generated::Bash, [](std::string_view option) { return std::string(option); }},
        // Repeatable options are spelt "*--skip".
        {Generated::Zsh,
         [](std::string_view option) {
             // A short option needs the bracket that opens its description, because a bare -h
             // would also be found inside --help.
             return std::string(option) + (option.starts_with("--") ? "" : "[");
         }},
        {Generated::Fish,
         [](std::string_view option) {
             // Fish takes the names without their dashes: --skip becomes -l 'skip', and -h becomes
             // -s 'h'.
             return option.starts_with("--") ? "-l '" + std::string(option.substr(2)) + "'"
                                             : "-s '" + std::string(option.substr(1)) + "'";
         }},
        {Generated::PowerShell,
         [](std::string_view option) { return "'" + std::string(option) + "'"; }},
    };
    for (const Case& c : cases) {
        const std::string text = generated_text(c.what, program_help());
        SCOPED_TRACE(text);
        for (const OptionHelp& option : option_help()) {
            EXPECT_NE(text.find(c.spelt(option.name)), std::string::npos) << option.name;
            // An empty alias means there is none. It must not reach spelt, where substr(1) on an
            // empty view would throw.
            if (!option.alias.empty()) {
                EXPECT_NE(text.find(c.spelt(option.alias)), std::string::npos) << option.alias;
            }
        }
        for (const HelpEntry& check : kChecks)
            EXPECT_NE(text.find(check.term), std::string::npos) << check.term;
    }
}

// Only the page's own requests start a line; whatever the tables hold is text.
TEST(GeneratedManual, TableTextNeverBecomesARequest) {
    // Covers the ways text could reach the start of a line or act as an escape: a leading dot, a
    // leading apostrophe, a newline before a dot, and a backslash.
    constexpr HelpEntry hostile_checks[] = {
        {".so /etc/passwd", "'br\n.sp 100\nback\\slash and a-dash"},
        {"\\fBbold", "caf\xc3\xa9 \xe2\x80\x94 \"quoted\" `ticked`"},
    };
    ProgramHelp help = program_help();
    help.manual.checks = hostile_checks;
    help.manual.summary = ".ds x y";
    // The blank line starts a new paragraph, so .third opens a line and needs its \& guard.
    help.manual.description = "'first\n.second\n\n.third";
    // An example's command is shown as it is, line for line.
    constexpr HelpEntry hostile_examples[] = {{"run this\n.rm x\n'tr y", "what it does"}};
    help.manual.examples = hostile_examples;
    const std::string page = generated_text(Generated::Manual, help);

    const std::set<std::string> requests = {"TH", "nh", "ad", "SH", "B", "TP",
                                            "PP", "RS", "RE", "nf", "fi"};
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // Roff takes an apostrophe at the start of a line as a control character too, just like
        // the dot.
        if (line.starts_with('\''))
            ADD_FAILURE() << "a line starts with an apostrophe: " << line;
        if (!line.starts_with('.'))
            continue;
        // The word between the dot and the first space: ".SH NAME" gives "SH". With no space, find
        // returns npos and the length runs to the end of the line, so ".nf" gives "nf".
        const std::string request = line.substr(1, line.find(' ') - 1);
        EXPECT_TRUE(requests.contains(request)) << line;
    }
    // Escaped as roff prints them literally.
    for (const char* expected :
         {"\\&.so /etc/passwd", "\\&\\(aqbr .sp 100 back\\eslash and a\\-dash", "\\efBbold",
          "caf\\[u00E9] \\[u2014] \\(dqquoted\\(dq \\(gaticked\\(ga", "\\&.third",
          "run this\n\\&.rm x\n\\&\\(aqtr y"}) {
        // The other half of the test: a page that simply dropped the hostile text would pass the
        // scan above.
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
    }
}

TEST(GeneratedManual, HasTheSectionsAManualPageHas) {
    const std::string page = generated_text(Generated::Manual, program_help());
    // The title is the program's name in capitals, its hyphen escaped, and the footer joins the
    // name and the version. Nothing may come before it.
    EXPECT_TRUE(page.starts_with(".TH SOME\\-SUITE 1 \"\" \"some\\-suite 1.2.3\"")) << page;
    std::size_t from = 0;
    for (const char* section :
         {".SH NAME\nsome\\-suite \\- verify a tool\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n",
          ".SH OPTIONS\n", ".SH CHECKS\n", ".SH ENVIRONMENT\n", ".SH \"EXIT STATUS\"\n"}) {
        // Each search starts at the previous hit, so a section that is present but out of order
        // fails as well.
        const std::size_t at = page.find(section, from);
        ASSERT_NE(at, std::string::npos) << section << "\n" << page;
        from = at;
    }
    // A check's lines are one paragraph.
    EXPECT_NE(page.find("\\fBbeta_check\\fR\nwants \\(dqB\\(dq back\n"), std::string::npos);
}

// --generate is answered like --help: before the variables are read, whatever they hold.
TEST(Generated, TheOptionPrintsTheTextAndExits) {
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> arguments{"--generate", "fish"};
    // The table of checks is empty, since the answer comes without running any.
    const int status = run({}, arguments, out, err, program_help());
    EXPECT_EQ(status, kExitSuccess);
    EXPECT_EQ(out.str(), generated_text(Generated::Fish, program_help()));
    EXPECT_EQ(err.str(), "");

    std::ostringstream refused_out;
    std::ostringstream refused_err;
    const std::vector<std::string> unknown{"--generate", "tcsh"};
    EXPECT_EQ(run({}, unknown, refused_out, refused_err, program_help()), kExitFailure);
    // The message names the refused word and lists the choices, so adding a shell changes this
    // text too.
    EXPECT_EQ(refused_err.str(),
              "some-suite: error: unknown value \"tcsh\" for --generate: expected man, bash, zsh, "
              "fish or powershell (try --help)\n");
}

}  // namespace generate_test
}  // namespace intake::runner::testing
