/*
 * Checks how the process reads its environment and finds its own program on POSIX. The tests
 * change the real environment through setenv and read it back through get_env, env_value_is_text
 * and environment_snapshot. That state belongs to the whole process, so the fixture clears both
 * variables after each test.
 */
#include "base/this_process/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace intake::this_process {
namespace {

class ProcessEnvironmentTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ::unsetenv("INTAKE_PROCESS_ENV_A");
        ::unsetenv("INTAKE_PROCESS_ENV_B");
    }
};

TEST_F(ProcessEnvironmentTest, GetEnvReadsTheCurrentValue) {
    // Holds only if the variable was not inherited from the caller, since the fixture clears it
    // after a test and not before.
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), std::nullopt);
    ::setenv("INTAKE_PROCESS_ENV_A", "one=two", 1);
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "one=two");
    ::setenv("INTAKE_PROCESS_ENV_A", "", 1);
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "");
}

TEST_F(ProcessEnvironmentTest, GetEnvTakesOnlyPlainNames) {
    ::setenv("INTAKE_PROCESS_ENV_A", "B=value", 1);
    // getenv itself would answer "value" for this one.
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A=B"), std::nullopt);
    EXPECT_EQ(get_env(""), std::nullopt);
    // The 22 bytes are the 20 of the name, a NUL and X. Cut at the NUL, the name would match the
    // variable set above.
    EXPECT_EQ(get_env(std::string("INTAKE_PROCESS_ENV_A\0X", 22)), std::nullopt);
}

TEST_F(ProcessEnvironmentTest, SnapshotListsEveryVariableOnceWithItsValue) {
    ::setenv("INTAKE_PROCESS_ENV_A", "a=b=c", 1);
    ::setenv("INTAKE_PROCESS_ENV_B", "", 1);
    int seen_a = 0;
    int seen_b = 0;
    for (const auto& [name, value] : environment_snapshot()) {
        EXPECT_FALSE(name.empty());
        if (name == "INTAKE_PROCESS_ENV_A") {
            ++seen_a;
            // Only the first equals sign separates name from value; the later ones belong to the
            // value.
            EXPECT_EQ(value, "a=b=c");
        }
        if (name == "INTAKE_PROCESS_ENV_B") {
            ++seen_b;
            EXPECT_EQ(value, "");
        }
    }
    // An exact count catches a variable that is missing as well as one listed twice.
    EXPECT_EQ(seen_a, 1);
    EXPECT_EQ(seen_b, 1);
}

TEST_F(ProcessEnvironmentTest, ValueIsTextOnlyWhenValidUtf8) {
    ::setenv("INTAKE_PROCESS_ENV_A", "gr\xc3\xbc\xc3\x9f", 1);
    EXPECT_TRUE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    ::setenv("INTAKE_PROCESS_ENV_A", "", 1);
    EXPECT_TRUE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    ::setenv("INTAKE_PROCESS_ENV_A", "bad \xff byte", 1);
    EXPECT_FALSE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    ::setenv("INTAKE_PROCESS_ENV_A", "cut \xc3", 1);
    EXPECT_FALSE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    // An unset variable has no text.
    EXPECT_FALSE(env_value_is_text("INTAKE_PROCESS_ENV_B"));
}

TEST(CurrentExecutableTest, IsTheAbsolutePathOfThisTestProgram) {
    const Result<std::filesystem::path> path = current_executable();
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_TRUE(path.value().is_absolute()) << path.value();
    // Tied to the name the test program is built under; renaming it means changing this line.
    EXPECT_EQ(path.value().filename(), "this_process_test");
    // Compares the files themselves, so a different spelling of the path does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(path.value(), "/proc/self/exe"));
}

TEST(ExecutableSuffixTest, IsEmpty) {
    EXPECT_EQ(executable_suffix(), "");
}

}  // namespace
}  // namespace intake::this_process
