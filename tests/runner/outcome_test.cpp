// How each way of ending a check becomes its outcome, message, location and the exit status.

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
CheckResult returns_failure() {
    return {false, "returned a failure"};
}
void fails_with_expected_text() {
    fail("jex exited with status 3 instead of 0");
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
        CheckResult (*run)();
        std::string message;
        std::string location;  // prefix: file:line: when the column is the compiler's
    };
    // Run the checks that record their failing position before reading it.
    (void)outcome_of(make_entry("warm", check_wrapper<fails_via_fail>, 7), kExitFailure);
    (void)outcome_of(make_entry("warm", check_wrapper<fails_via_unwrap>, 7), kExitFailure);
    const std::vector<Case> cases = {
        {"fail", check_wrapper<fails_via_fail>, "it broke", where_text(g_fail_where)},
        {"unwrap", check_wrapper<fails_via_unwrap>, unwrap_prefix + kMissing.debug(),
         where_text(g_unwrap_where)},
        {"unwrap void", check_wrapper<fails_via_unwrap_void>, unwrap_prefix + kMissing.debug(),
         "tests/runner/outcome_test.cpp:"},
        {"runtime_error", check_wrapper<throws_runtime_error>, "runtime trouble", own_position},
        {"int", check_wrapper<throws_int>,
         "the check threw an exception that is not derived from std::exception", own_position},
        {"result", returns_failure, "returned a failure", own_position},
        {"no run", nullptr, "the check has no run operation", own_position},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = outcome_of(make_entry("the_check", c.run, 7), kExitFailure);
        EXPECT_EQ(object.at("name"), JsonValue("the_check"));
        EXPECT_EQ(object.at("outcome"), JsonValue("failed"));
        EXPECT_EQ(object.at("message"), JsonValue(c.message));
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
    for (auto run : {check_wrapper<passes>, check_wrapper<returns_value_via_unwrap>,
                     +[] { return CheckResult::pass(); }}) {
        JsonObject object = outcome_of(make_entry("fine", run), kExitSuccess);
        EXPECT_EQ(object.erase("time"), 1u);
        EXPECT_EQ(object, (JsonObject{{"name", "fine"}, {"outcome", "passed"}}));
    }
}

TEST_F(OutcomeTest, ShouldFailChecksPassOnlyByFailingWithTheExpectedText) {
    struct Case {
        std::string name;
        CheckResult (*run)();
        std::optional<std::string_view> expected_text;
        std::string outcome;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"fails, no text asked", check_wrapper<fails_with_expected_text>, std::nullopt, "passed",
         ""},
        {"fails with the text", check_wrapper<fails_with_expected_text>, "status 3", "passed", ""},
        {"throws with the text", check_wrapper<throws_runtime_error>, "trouble", "passed", ""},
        {"fails with other text", check_wrapper<fails_with_expected_text>, "status 4", "failed",
         "the check failed as it should, but its message lacks the expected text \"status 4\""},
        {"passes", check_wrapper<passes>, std::nullopt, "failed",
         "the check passed, but it should fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckEntry entry = make_entry("inverted", c.run, 3);
        entry.should_fail = true;
        entry.expected_text = c.expected_text;
        const bool passed = c.outcome == "passed";
        const JsonObject object = outcome_of(entry, passed ? kExitSuccess : kExitFailure);
        EXPECT_EQ(object.at("outcome"), JsonValue(c.outcome));
        if (!passed) {
            const std::string message = std::get<std::string>(object.at("message"));
            EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        }
    }
}

TEST_F(OutcomeTest, ShouldFailMismatchKeepsTheOriginalMessageWhole) {
    CheckEntry entry = make_entry("inverted", check_wrapper<fails_with_expected_text>, 3);
    entry.should_fail = true;
    entry.expected_text = "status 4";
    const JsonObject object = outcome_of(entry, kExitFailure);
    const std::string message = std::get<std::string>(object.at("message"));
    EXPECT_TRUE(message.ends_with("\njex exited with status 3 instead of 0")) << message;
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
