// The check table as the checks register themselves: sorted by name whatever the order the
// files are linked in, and each entry's source position pointing at its name in its file.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "checks/program_help.hpp"
#include "runner/registry.hpp"

namespace {

// Lines count from 1: each pass overwrites `line`, so the last of line_number reads is the one
// returned. A file that cannot be opened gives an empty string.
std::string source_line(const std::string& file, unsigned line_number) {
    std::ifstream in(std::string(INTAKE_TEST_SOURCE_DIR) + "/" + file);
    std::string line;
    for (unsigned i = 0; i < line_number && std::getline(in, line); ++i) {
    }
    return line;
}

TEST(CheckTable, HoldsTheThreeChecksSortedByName) {
    std::vector<std::string> names;
    for (const auto& entry : intake::runner::registered_checks())
        names.emplace_back(entry.name);
    // Whole vectors are compared, so a missing, extra, repeated or misplaced name fails.
    EXPECT_EQ(names, (std::vector<std::string>{"message_file_body_accepted",
                                               "positional_mangled_body_rejected",
                                               "stdin_body_accepted"}));
}

// --help, the manual page and the completions list the checks from the help's own table.
TEST(CheckTable, TheHelpDescribesEveryCheckInTheTablesOrder) {
    std::vector<std::string> registered;
    for (const auto& entry : intake::runner::registered_checks())
        registered.emplace_back(entry.name);
    std::vector<std::string> described;
    for (const auto& check : intake::checks::manual_text().checks) {
        described.emplace_back(check.term);
        EXPECT_FALSE(check.text.empty()) << check.term;
    }
    EXPECT_EQ(described, registered);
}

TEST(CheckTable, EachPositionPointsAtTheNameInItsOwnFile) {
    for (const auto& entry : intake::runner::registered_checks()) {
        SCOPED_TRACE(std::string(entry.name));
        const auto& position = entry.position;
        EXPECT_EQ(std::string(position.file), "checks/" + std::string(entry.name) + ".cpp");
        EXPECT_EQ(position.end_line, position.start_line);
        EXPECT_EQ(position.end_column - position.start_column, entry.name.size());
        const std::string line = source_line(position.file, position.start_line);
        // The end column is one past the name, so it may exceed the line's length by one:
        // stdin_body_accepted, 19 characters, starting in column 7 ends at 26 and needs a line of
        // at least 25. This stops the test because substr below throws when its start lies past
        // the line's end.
        ASSERT_GE(line.size() + 1, position.end_column) << line;
        EXPECT_EQ(line.substr(position.start_column - 1, entry.name.size()), entry.name) << line;
        EXPECT_EQ(entry.kind, intake::runner::CheckKind::Integration);
        EXPECT_NE(entry.run, nullptr);
    }
}

}  // namespace
