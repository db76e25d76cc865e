// How each way of ending a check becomes its outcome, ending, message, location and the exit
// status.

#include <gtest/gtest.h>

#include <regex>
#include <source_location>
#include <stdexcept>

#include "runner/runner.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner::testing {
namespace outcomes {

// Where the failing step of the check of the same name was; set by the check.
std::source_location g_fail_where;
std::source_location g_unwrap_where;

const Error kMissing = Error::custom(ErrorKind::NotFound, "settings file is gone");

void passes() {}
void fails_via_fail() {
    // clang-format off
    g_fail_where = std::source_location::current(); fail("it broke");
    // clang-format on
}
void fails_via_unwrap() {
    // clang-format off
    g_unwrap_where = std::source_location::current(); (void)unwrap(Result<int>(kMissing));
    // clang-format on
}
void fails_via_unwrap_void() {
    unwrap(Result<void>(kMissing));
}
void returns_value_via_unwrap() {
    if (unwrap(Result<int>(7)) != 7)
        fail("unwrap lost the value");
}
void throws_runtime_error() {
    throw std::runtime_error("runtime trouble");
}
void throws_int() {
    throw 42;
}
void ends_as_a_spawn_failure() {
    end_check(Ending::Spawn, "spawn jex: it would not start",
              {{.key = "path", .value = "/x/jex"}, {.key = "hint", .value = "h"}});
}

struct Expected {
    std::string outcome;
    std::string message;   // for failures
    std::string location;  // for failures
};

std::string where_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":";
}

class OutcomeTest : public ::testing::Test {
  protected:
    // Runs the one entry alone and reads its JSON report.
    JsonObject outcome_of(const CheckEntry& entry, int expected_code) {
        const RunOutput result = run_table({entry}, {"--format=json", "--threads=1"});
        EXPECT_EQ(result.code, expected_code) << result.out;
        EXPECT_EQ(result.err, "");
        const auto lines = lines_of(result.out);
        EXPECT_EQ(lines.size(), 2u) << result.out;
        auto object = parse_json_line(lines.at(0));
        EXPECT_TRUE(object) << lines.at(0);
        return object.value_or(JsonObject{});
    }
};

TEST_F(OutcomeTest, FailingStepsCarryTheirMessageAndPosition) {
    const std::string unwrap_prefix = std::string(kUnwrapText) + ": ";
    const std::string own_position = "fake/checks.cpp:7:5";
    struct Case {
        std::string name;
        void (*run)();
        std::string message;
        std::string location;  // prefix: file:line: when the column is the compiler's
        std::string ending;    // set where the check ended, whatever the message says
    };
    // Run the checks that record their failing position before reading it.
    (void)outcome_of(make_entry("warm", check_wrapper<fails_via_fail>, 7), kExitFailure);
    (void)outcome_of(make_entry("warm", check_wrapper<fails_via_unwrap>, 7), kExitFailure);
    const std::vector<Case> cases = {
        {"fail", check_wrapper<fails_via_fail>, "it broke", where_text(g_fail_where), "check"},
        {"unwrap", check_wrapper<fails_via_unwrap>, unwrap_prefix + kMissing.debug(),
         where_text(g_unwrap_where), "setup"},
        {"unwrap void", check_wrapper<fails_via_unwrap_void>, unwrap_prefix + kMissing.debug(),
         "tests/runner/outcome_test.cpp:", "setup"},
        {"spawn", check_wrapper<ends_as_a_spawn_failure>, "spawn jex: it would not start",
         "tests/runner/outcome_test.cpp:", "spawn"},
        {"runtime_error", check_wrapper<throws_runtime_error>, "runtime trouble", own_position,
         "fault"},
        {"int", check_wrapper<throws_int>,
         "the check threw an exception that is not derived from std::exception", own_position,
         "fault"},
        // A check's own message that reads like a setup failure is still its own.
        {"fail like unwrap", +[] { fail(std::string(kUnwrapText) + ": no"); },
         std::string(kUnwrapText) + ": no", "tests/runner/outcome_test.cpp:", "check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = outcome_of(make_entry("the_check", c.run, 7), kExitFailure);
        EXPECT_EQ(object.at("name"), JsonValue("the_check"));
        EXPECT_EQ(object.at("outcome"), JsonValue("failed"));
        EXPECT_EQ(object.at("message"), JsonValue(c.message));
        EXPECT_EQ(object.at("ending"), JsonValue(c.ending));
        const std::string location = std::get<std::string>(object.at("location"));
        if (c.location == own_position) {
            EXPECT_EQ(location, own_position);
        } else {
            // The column is wherever the compiler puts the call.
            ASSERT_TRUE(location.starts_with(c.location)) << location;
            EXPECT_TRUE(std::regex_match(location.substr(c.location.size()),
                                         std::regex("([0-9]+:)?[1-9][0-9]*")))
                << location;
        }
    }
}

TEST_F(OutcomeTest, PassingChecksPass) {
    for (auto run : {check_wrapper<passes>, check_wrapper<returns_value_via_unwrap>}) {
        JsonObject object = outcome_of(make_entry("fine", run), kExitSuccess);
        EXPECT_EQ(object.erase("time"), 1u);
        EXPECT_EQ(object, (JsonObject{{"name", "fine"}, {"outcome", "passed"}}));
    }
}

TEST_F(OutcomeTest, ExitStatusIsFailureWhenAnySelectedCheckFails) {
    const std::vector<CheckEntry> table = {
        make_entry("good_one", check_wrapper<passes>),
        make_entry("bad_one", check_wrapper<throws_int>),
        make_entry("good_two", check_wrapper<passes>),
    };
    EXPECT_EQ(run_table(table, {"--threads=2"}).code, kExitFailure);
    EXPECT_EQ(run_table(table, {"--threads=2", "good"}).code, kExitSuccess);
    EXPECT_EQ(run_table(table, {"--threads=2", "--skip", "bad"}).code, kExitSuccess);
    EXPECT_EQ(run_table(table, {"--threads=2", "bad"}).code, kExitFailure);

    const RunOutput all = run_table(table, {"--threads=3", "--format=json"});
    EXPECT_EQ(lines_of(all.out).back(), "{\"passed\":2,\"failed\":1}");
}

}  // namespace outcomes
}  // namespace intake::runner::testing
