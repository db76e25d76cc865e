/*
 * Checks on Windows that the environment, held there as UTF-16, is read as UTF-8 text, and that
 * the program's own path is found. Variables are written with the wide system call and read back
 * through the functions under test, so each expectation also covers the conversion. The
 * environment is shared by the whole process: the fixture removes the two common variables, and a
 * test that sets another removes it itself.
 */
#include "base/this_process/environment.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace intake::this_process {
namespace {

// A failed ASSERT returns from this helper only; the calling test is marked failed but carries on.
void set(const wchar_t* name, const std::wstring& value) {
    ASSERT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
}

class EnvironmentTest : public ::testing::Test {
  protected:
    // A null value deletes the variable, whereas an empty string would leave it set.
    void TearDown() override {
        ::SetEnvironmentVariableW(L"INTAKE_PROCESS_ENV_A", nullptr);
        ::SetEnvironmentVariableW(L"INTAKE_PROCESS_ENV_B", nullptr);
    }
};

TEST_F(EnvironmentTest, GetEnvReadsTheCurrentValue) {
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), std::nullopt);
    set(L"INTAKE_PROCESS_ENV_A", L"one=two");
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "one=two");
    // Set but empty is not unset.
    set(L"INTAKE_PROCESS_ENV_A", L"");
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "");
    // Longer than the first buffer tried.
    set(L"INTAKE_PROCESS_ENV_A", std::wstring(5000, L'x'));
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), std::string(5000, 'x'));
}

TEST_F(EnvironmentTest, NamesAreCaseInsensitiveAsWindowsHasThem) {
    set(L"INTAKE_PROCESS_ENV_A", L"value");
    EXPECT_EQ(get_env("intake_process_env_a"), "value");
}

TEST_F(EnvironmentTest, GetEnvTakesOnlyPlainNames) {
    set(L"INTAKE_PROCESS_ENV_A", L"B=value");
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A=B"), std::nullopt);
    EXPECT_EQ(get_env(""), std::nullopt);
    // The length 22 takes in the NUL and the X after the 20 characters of the name, so the name
    // cannot pass for the variable set above.
    EXPECT_EQ(get_env(std::string("INTAKE_PROCESS_ENV_A\0X", 22)), std::nullopt);
}

TEST_F(EnvironmentTest, TextIsUtf8AndALoneSurrogateBecomesAReplacement) {
    set(L"INTAKE_PROCESS_ENV_A", L"gr\u00FC\u00DF \u20AC \U0001F600");
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_TRUE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    // The name is UTF-8 too.
    set(L"INTAKE_PROCESS_ENV_\u00C4", L"umlaut");
    // The name's C3 84 is U+00C4 in UTF-8, so this fails if names are passed on byte by byte.
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_\xC3\x84"), "umlaut");
    ::SetEnvironmentVariableW(L"INTAKE_PROCESS_ENV_\u00C4", nullptr);

    set(L"INTAKE_PROCESS_ENV_A", std::wstring{L'b', L'a', L'd', wchar_t(0xD800), L'!'});
    EXPECT_EQ(get_env("INTAKE_PROCESS_ENV_A"), "bad\xEF\xBF\xBD!");
    // The replaced value above is itself valid UTF-8, so the answer has to come from the original
    // UTF-16 units.
    EXPECT_FALSE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    set(L"INTAKE_PROCESS_ENV_A", L"");
    EXPECT_TRUE(env_value_is_text("INTAKE_PROCESS_ENV_A"));
    // An unset variable has no text.
    EXPECT_FALSE(env_value_is_text("INTAKE_PROCESS_ENV_B"));
}

TEST_F(EnvironmentTest, SnapshotListsEveryVariableOnceWithItsValue) {
    set(L"INTAKE_PROCESS_ENV_A", L"a=b=c \u20AC");
    set(L"INTAKE_PROCESS_ENV_B", L"");
    // The per-drive current directories cmd.exe keeps look like "=C:=C:\dir"; they are no
    // variables. Not every system lets a program set one, so the test adds one where it can.
    const bool hidden_set = ::SetEnvironmentVariableW(L"=Q:", L"Q:\\somewhere") != 0;
    int seen_a = 0;
    int seen_b = 0;
    for (const auto& [name, value] : environment_snapshot()) {
        EXPECT_FALSE(name.empty());
        // Names starting with an equals sign must be left out, whether the system keeps them or
        // this test added one.
        EXPECT_NE(name.front(), '=') << name;
        if (name == "INTAKE_PROCESS_ENV_A") {
            ++seen_a;
            EXPECT_EQ(value, "a=b=c \xE2\x82\xAC");
        }
        if (name == "INTAKE_PROCESS_ENV_B") {
            ++seen_b;
            EXPECT_EQ(value, "");
        }
    }
    // TearDown does not know this name, so it is removed here; the EXPECT checks in the loop do
    // not return early, so a failed one cannot skip this step.
    if (hidden_set)
        ::SetEnvironmentVariableW(L"=Q:", nullptr);
    // One and not merely some: a missing entry and a repeated one both fail.
    EXPECT_EQ(seen_a, 1);
    EXPECT_EQ(seen_b, 1);
}

TEST(CurrentExecutableTest, IsTheAbsolutePathOfThisTestProgram) {
    const Result<std::filesystem::path> path = current_executable();
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_TRUE(path.value().is_absolute()) << path.value();
    // Only the extension is checked, so the test does not depend on the program's name.
    EXPECT_EQ(path.value().extension(), ".exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(path.value())) << path.value();
}

TEST(ExecutableSuffixTest, IsExe) {
    EXPECT_EQ(executable_suffix(), ".exe");
}

}  // namespace
}  // namespace intake::this_process
