/*
 * Checks three things by their results alone, without starting a program: how an exit status
 * reports its code, how the time-limit error words its limit, and how overrides are merged into an
 * inherited environment. Each test compares whole strings or whole lists, so exact wording and
 * order both count. The merge takes the name comparison as an argument, and the two comparison
 * functions here let one build test both case-sensitive and case-insensitive names.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "process/command.hpp"
#include "process/command_platform.hpp"

namespace intake::process {
namespace {

using std::chrono::milliseconds;

TEST(ExitStatusTest, ExitCodesRenderAsUnsignedDecimal) {
    struct Case {
        // Unsigned 32-bit, because large codes must not turn negative: 4294967295 held in a signed
        // int would print as -1.
        std::uint32_t code;
        const char* debug;
    };
    for (const Case& c : std::vector<Case>{
             {0, "ExitStatus(ExitStatus(0))"},
             {1, "ExitStatus(ExitStatus(1))"},
             {255, "ExitStatus(ExitStatus(255))"},
             {3221225477u, "ExitStatus(ExitStatus(3221225477))"},
             {4294967295u, "ExitStatus(ExitStatus(4294967295))"},
         }) {
        const ExitStatus status = ExitStatus::exited(c.code);
        EXPECT_EQ(status.debug(), c.debug);
        EXPECT_EQ(status.success(), c.code == 0) << c.code;
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.signal(), std::nullopt);
    }
}

TEST(TimeLimitExceededTest, NamesTheLimitInSeconds) {
    struct Case {
        milliseconds limit;
        const char* seconds;
    };
    // Trailing zeros go, zeros inside the fraction stay: 1000 ms gives 1, 1500 ms gives 1.5, and
    // 120005 ms gives 120.005.
    for (const Case& c : std::vector<Case>{
             {milliseconds(60000), "60"},
             {milliseconds(1000), "1"},
             {milliseconds(1500), "1.5"},
             {milliseconds(500), "0.5"},
             {milliseconds(1250), "1.25"},
             {milliseconds(10), "0.01"},
             {milliseconds(1), "0.001"},
             {milliseconds(120005), "120.005"},
         }) {
        const Error error = time_limit_exceeded(c.limit);
        EXPECT_EQ(error.kind(), ErrorKind::TimedOut);
        EXPECT_EQ(error.debug(),
                  std::string("Custom { kind: TimedOut, error: \"the run exceeded ") + c.seconds +
                      " s and was killed\" }");
    }
}

bool exact(std::string_view a, std::string_view b) {
    return a == b;
}

bool any_case(std::string_view a, std::string_view b) {
    // Equal lengths are also what keeps b[i] in bounds below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

using platform::Variables;

TEST(MergeEnvironmentTest, ReplacesInPlaceAndAppendsNewNamesInOrder) {
    const Variables inherited = {{"HOME", "/home/u"}, {"PATH", "/bin"}, {"LANG", "C"}};
    const Variables overrides = {{"ZED", "z"}, {"PATH", "/opt/bin"}, {"ALPHA", "a"}};
    // PATH keeps its second place; ZED precedes ALPHA because new names follow the overrides'
    // order, not the alphabet.
    EXPECT_EQ(platform::merge_environment(inherited, overrides, exact),
              (Variables{{"HOME", "/home/u"},
                         {"PATH", "/opt/bin"},
                         {"LANG", "C"},
                         {"ZED", "z"},
                         {"ALPHA", "a"}}));
}

TEST(MergeEnvironmentTest, EveryNameOnceWithTheLastOverrideWinning) {
    // An inherited name listed twice (possible in a raw environment) and an override given twice.
    const Variables inherited = {{"A", "1"}, {"B", "2"}, {"A", "3"}};
    const Variables overrides = {{"A", "x"}, {"N", "first"}, {"A", "y"}, {"N", "second"}};
    // A keeps its first place with its last override, y, and its second inherited entry goes; N is
    // appended once.
    EXPECT_EQ(platform::merge_environment(inherited, overrides, exact),
              (Variables{{"A", "y"}, {"B", "2"}, {"N", "second"}}));
}

TEST(MergeEnvironmentTest, TheComparisonDecidesWhatCountsAsTheSameName) {
    const Variables inherited = {{"Path", "C:\\Windows"}, {"TEMP", "C:\\Temp"}};
    const Variables overrides = {{"PATH", "C:\\Tools"}};
    EXPECT_EQ(platform::merge_environment(inherited, overrides, exact),
              (Variables{{"Path", "C:\\Windows"}, {"TEMP", "C:\\Temp"}, {"PATH", "C:\\Tools"}}));
    // The override's spelling comes with its value, so PATH stands where Path was.
    EXPECT_EQ(platform::merge_environment(inherited, overrides, any_case),
              (Variables{{"PATH", "C:\\Tools"}, {"TEMP", "C:\\Temp"}}));
}

TEST(MergeEnvironmentTest, NoOverridesKeepsTheInheritedEnvironment) {
    const Variables inherited = {{"A", "1"}, {"B", ""}};
    EXPECT_EQ(platform::merge_environment(inherited, {}, exact), inherited);
}

}  // namespace
}  // namespace intake::process
