#include "files/tempdir/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "files/file_ops.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using intake::tempdir::TempDir;

}  // namespace

// Keeps `file` from being removed until the holder is released; an empty holder, with the
// reason in `why_not`, where this cannot be done. Defined in temp_dir_test.<platform>.cpp.
std::shared_ptr<void> hold_against_removal(const std::filesystem::path& file, std::string& why_not);

namespace {

// A fresh base directory per test, removed afterwards.
class TempDirTest : public test_support::ScratchDirTest {
  protected:
    const fs::path& base() const { return scratch(); }
};

// Gives scripted names, then the last one again; counts what it was asked for.
struct ScriptedNames {
    explicit ScriptedNames(std::vector<std::string> scripted) : names(std::move(scripted)) {}
    std::string operator()(int attempt) {
        ++drawn;
        EXPECT_EQ(attempt, drawn) << "attempts are counted from 1, one by one";
        const std::size_t next = static_cast<std::size_t>(attempt - 1);
        if (next < names.size())
            return names[next];
        return names.empty() ? ".tmpAAAAAA" : names.back();
    }

    std::vector<std::string> names;
    int drawn = 0;
};

TEST_F(TempDirTest, NameIsTmpAndSixLettersOrDigitsUnderTheBase) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto dir = TempDir::create_in(base());
        ASSERT_TRUE(dir) << dir.error().debug();
        const fs::path& path = dir.value().path();
        EXPECT_EQ(path.parent_path(), base());
        const std::string name = path.filename().string();
        ASSERT_EQ(name.size(), 10u) << name;
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (const char c : name.substr(4))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 50u) << "names repeat";
}

TEST_F(TempDirTest, ReleasingRemovesTheDirectoryWithItsContents) {
    fs::path kept;
    {
        auto dir = TempDir::create_in(base());
        ASSERT_TRUE(dir);
        kept = dir.value().path();
        fs::create_directories(kept / ".claude" / "deep");
        std::ofstream(kept / ".claude" / "deep" / "file.txt") << "x";
        // Moving hands ownership on; only the last owner removes.
        TempDir moved = std::move(dir).value();
        EXPECT_TRUE(fs::exists(kept));
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(TempDirTest, RemovalAlsoHappensWhenAnExceptionLeavesTheScope) {
    fs::path kept;
    try {
        auto dir = TempDir::create_in(base());
        ASSERT_TRUE(dir);
        kept = dir.value().path();
        throw std::runtime_error("check failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(kept.empty());
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(TempDirTest, AHomeAlreadyGoneIsNoFailure) {
    auto dir = TempDir::create_in(base());
    ASSERT_TRUE(dir);
    fs::remove_all(dir.value().path());  // gone before the owner lets go
    const auto removed = dir.value().remove();
    EXPECT_TRUE(removed) << removed.error().debug();
    EXPECT_TRUE(dir.value().path().empty());
}

TEST_F(TempDirTest, AFailureToRemoveIsReturnedNamingWhatStayedAndTheRestGoes) {
    auto dir = TempDir::create_in(base());
    ASSERT_TRUE(dir);
    const fs::path home = dir.value().path();
    fs::create_directories(home / "sub");
    std::ofstream(home / "sub" / "held") << "x";
    std::ofstream(home / "goes") << "y";
    std::string why_not;
    std::shared_ptr<void> holder = hold_against_removal(home / "sub" / "held", why_not);
    if (!holder)
        GTEST_SKIP() << why_not;

    const auto removed = dir.value().remove();

    ASSERT_FALSE(removed);
    const std::string held =
        intake::text::debug_quoted(intake::text::path_to_utf8(home / "sub" / "held"));
    EXPECT_NE(removed.error().display().find(" at path " + held), std::string::npos)
        << removed.error().display();
    // The system's own reason.
    EXPECT_NE(removed.error().display().find("(os error "), std::string::npos)
        << removed.error().display();
    EXPECT_TRUE(fs::exists(home / "sub" / "held"));
    EXPECT_FALSE(fs::exists(home / "goes"));
    // Given up all the same: the owner does not try again.
    EXPECT_TRUE(dir.value().path().empty());
}

TEST_F(TempDirTest, AClashDrawsANewName) {
    fs::create_directory(base() / ".tmpTAKEN1");
    std::ofstream(base() / ".tmpTAKEN2") << "a file holds this name";
    ScriptedNames names({".tmpTAKEN1", ".tmpTAKEN2", ".tmpFREE01"});
    auto dir = TempDir::create_in(base(), std::ref(names));
    ASSERT_TRUE(dir) << dir.error().debug();
    EXPECT_EQ(dir.value().path(), base() / ".tmpFREE01");
    EXPECT_EQ(names.drawn, 3);
}

TEST(NameGenerator, ReseedsFromTheSystemBeforeTheFourthAttempt) {
    intake::tempdir::NameGenerator names;
    intake::tempdir::NameGenerator twin = names;
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(names.name_for_attempt(attempt), twin.name_for_attempt(attempt)) << attempt;
    EXPECT_NE(names.name_for_attempt(4), twin.name_for_attempt(4))
        << "both drew a fresh seed from the system";
}

TEST_F(TempDirTest, GivesUpAfterEveryAttemptClashed) {
    fs::create_directory(base() / ".tmpALWAYS");
    ScriptedNames names({".tmpALWAYS"});
    auto dir = TempDir::create_in(base(), std::ref(names));
    ASSERT_FALSE(dir);
    EXPECT_EQ(names.drawn, intake::tempdir::kMaxAttempts);
    EXPECT_EQ(dir.error().kind(), intake::ErrorKind::AlreadyExists);
    EXPECT_NE(dir.error().debug().find("too many temporary files exist"), std::string::npos);
    const std::string quoted_base = intake::text::debug_quoted(intake::text::path_to_utf8(base()));
    EXPECT_NE(dir.error().debug().find(quoted_base), std::string::npos) << dir.error().debug();
}

TEST_F(TempDirTest, AnyOtherCreationErrorReturnsAtOnce) {
    std::ofstream(base() / "plain-file") << "not a directory";
    ScriptedNames names({".tmpFIRST1", ".tmpSECOND"});
    auto dir = TempDir::create_in(base() / "plain-file", std::ref(names));
    ASSERT_FALSE(dir);
    EXPECT_EQ(names.drawn, 1);
    // Which error it is differs by platform: temp_dir_test.<platform>.cpp.
    EXPECT_NE(dir.error().kind(), intake::ErrorKind::AlreadyExists) << dir.error().debug();
}

TEST_F(TempDirTest, ARelativeBaseIsMadeAbsolute) {
    // Relative to the base's parent: on Windows no relative path leads from one drive to another,
    // and the current directory may be on another drive than the temporary directory.
    const fs::path saved = fs::current_path();
    fs::current_path(base().parent_path());
    auto dir = TempDir::create_in(base().filename());
    fs::current_path(saved);
    ASSERT_TRUE(dir) << dir.error().debug();
    EXPECT_TRUE(dir.value().path().is_absolute());
    EXPECT_TRUE(fs::equivalent(dir.value().path().parent_path(), base()));
}

}  // namespace
