#include "tempdir/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using intake::tempdir::TempDir;

TEST(TempDirPosix, DirectoryIsPrivateToTheUser) {
    auto dir = TempDir::create();
    ASSERT_TRUE(dir);
    struct stat info {};
    ASSERT_EQ(::stat(dir.value().path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TempDirPosix, BaseComesFromTmpdir) {
    auto outer = TempDir::create();
    ASSERT_TRUE(outer);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", outer.value().path().c_str(), 1);
    auto dir = TempDir::create();
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir.value().path().parent_path(), outer.value().path());
}

TEST(TempDirPosix, UnderAFileTheErrorIsNotADirectory) {
    auto outer = TempDir::create();
    ASSERT_TRUE(outer);
    std::ofstream(outer.value().path() / "plain-file") << "not a directory";
    auto dir = TempDir::create_in(outer.value().path() / "plain-file");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind(), intake::ErrorKind::NotADirectory) << dir.error().debug();
    EXPECT_NE(dir.error().debug().find("Os { code: 20,"), std::string::npos) << dir.error().debug();
}

TEST(TempDirPosix, ALinkInsideIsRemovedNeverFollowed) {
    auto outside = TempDir::create();
    ASSERT_TRUE(outside);
    const fs::path canary = outside.value().path() / "canary.txt";
    std::ofstream(canary) << "keep me";
    {
        auto home = TempDir::create();
        ASSERT_TRUE(home);
        fs::create_directory_symlink(outside.value().path(), home.value().path() / "escape");
    }
    EXPECT_TRUE(fs::exists(canary));
}

}  // namespace
