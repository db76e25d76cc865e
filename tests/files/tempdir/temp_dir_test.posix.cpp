/*
 * Checks TempDir on Linux: the mode of a new directory, its base taken from TMPDIR, the error when
 * the base is a plain file, and a removal that spares the target of a link. It also defines
 * hold_against_removal, with external linkage so that other test code can call it. That sets a
 * file's immutable flag and returns a handle; releasing the handle clears the flag and closes the
 * descriptor.
 */
#include "files/tempdir/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

// The immutable flag stops even root from removing a file; it needs the privilege to set it and a
// file system that keeps it.
std::shared_ptr<void> hold_against_removal(const std::filesystem::path& file,
                                           std::string& why_not) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why_not = std::string("cannot open the file: ") + std::strerror(errno);
        return nullptr;
    }
    int flags = 0;
    // The present flags are read first and one bit is added, so the file's other flags survive.
    // The right side of the comma, the second ioctl, decides the condition.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
        // Taken before close, which may overwrite errno.
        why_not = std::string("cannot make a file immutable here: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    struct Immutable {
        int fd;
        int flags;
        ~Immutable() {
            int cleared = flags & ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &cleared);
            ::close(fd);
        }
    };
    // shared_ptr<void> remembers how to destroy the real type, so dropping the last copy still
    // runs ~Immutable.
    return std::make_shared<Immutable>(fd, flags);
}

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
    // A copy, since setenv may invalidate what getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", outer.value().path().c_str(), 1);
    auto dir = TempDir::create();
    // Restored before the assertions: a failed ASSERT returns at once and would leave TMPDIR
    // changed for later tests.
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
    // On Linux 20 is ENOTDIR.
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
