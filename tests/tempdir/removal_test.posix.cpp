// Removing a home whatever the tool left in it: read-only files and folders, folders without any
// permission, links leading out (which go, while what they point at stays), and depths past any
// path length or descriptor limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tempdir/platform.hpp"
#include "tempdir/temp_dir.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using intake::tempdir::TempDir;
using intake::tempdir::platform::remove_tree;

constexpr uid_t kNobody = 65534;

bool is_there(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

void make_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Runs `body` in `base` as a user whom permissions bind. Root may delete whatever the modes
// say, so as root the body runs in a child process that first becomes nobody; otherwise it
// runs here. The body returns "" when all held, else what did not.
std::string as_bound_user(const fs::path& base, const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return body();
    if (::chown(base.c_str(), kNobody, kNobody) != 0)
        return "could not hand the base to nobody";
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        std::string verdict;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            verdict = "could not become nobody";
        } else {
            verdict = body();
        }
        (void)!::write(ends[1], verdict.data(), verdict.size());
        std::_Exit(0);
    }
    ::close(ends[1]);
    std::string verdict;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        verdict.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return "the unprivileged child did not finish";
    return verdict;
}

class RemovalTest : public test_support::ScratchDirTest {
  protected:
    const fs::path& base() const { return scratch(); }
};

TEST_F(RemovalTest, ReadOnlyFilesAndFoldersAndFoldersWithoutPermissionGo) {
    const std::string verdict = as_bound_user(base(), [&]() -> std::string {
        auto made = TempDir::create_in(base());
        if (!made)
            return "no home: " + made.error().debug();
        std::optional<TempDir> home(std::move(made).value());
        const fs::path root = home->path();
        const fs::path read_only = root / "read-only";
        const fs::path sealed = root / "sealed";
        fs::create_directories(read_only / "inner");
        fs::create_directories(sealed / "deeper" / "deepest");
        make_file(read_only / "file", "kept from writing", 0400);
        make_file(read_only / "inner" / "file", "inner", 0000);
        make_file(sealed / "file", "sealed", 0000);
        make_file(sealed / "deeper" / "deepest" / "file", "deepest", 0444);
        make_file(root / "no-permission", "none", 0000);
        ::chmod((read_only / "inner").c_str(), 0500);
        ::chmod(read_only.c_str(), 0500);
        ::chmod((sealed / "deeper" / "deepest").c_str(), 0000);
        ::chmod((sealed / "deeper").c_str(), 0000);
        ::chmod(sealed.c_str(), 0000);
        // The tool may even take its own home's permissions away.
        ::chmod(root.c_str(), 0500);

        home.reset();
        return is_there(root) ? "the home is still there" : "";
    });
    EXPECT_EQ(verdict, "");
    EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(RemovalTest, LinksLeadingOutAreRemovedAndWhatTheyReachIsUntouched) {
    const fs::path outside = base() / "outside";
    const fs::path locked = base() / "locked";
    fs::create_directories(outside / "sub");
    fs::create_directories(locked);
    make_file(outside / "canary", "keep me", 0644);
    make_file(outside / "sub" / "canary", "keep me too", 0644);
    make_file(locked / "canary", "locked in", 0400);
    ::chmod(locked.c_str(), 0500);

    const fs::path home = base() / "home";
    fs::create_directories(home / "nested");
    fs::create_directory_symlink(outside, home / "to-outside");
    fs::create_directory_symlink(outside / "sub", home / "nested" / "to-sub");
    fs::create_symlink(outside / "canary", home / "to-canary");
    fs::create_directory_symlink(locked, home / "to-locked");
    fs::create_symlink("../../to-outside/..", home / "nested" / "up-and-out");
    fs::create_symlink("loop", home / "loop");
    fs::create_symlink(base() / "missing", home / "dangling");
    fs::create_hard_link(outside / "canary", home / "hard-canary");

    remove_tree(home);

    EXPECT_FALSE(is_there(home));
    EXPECT_EQ(test_support::read_file_bytes(outside / "canary"), "keep me");
    EXPECT_EQ(test_support::read_file_bytes(outside / "sub" / "canary"), "keep me too");
    EXPECT_EQ(test_support::read_file_bytes(locked / "canary"), "locked in");
    EXPECT_EQ(fs::hard_link_count(outside / "canary"), 1u);
    // Making folders searchable on the way must never reach through a link.
    struct stat info;
    ASSERT_EQ(::stat(locked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0500u);
    ASSERT_EQ(::stat((locked / "canary").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0400u);
    ::chmod(locked.c_str(), 0700);
}

TEST_F(RemovalTest, ATreeThatIsItselfALinkLosesOnlyTheLink) {
    const fs::path outside = base() / "outside";
    fs::create_directories(outside);
    make_file(outside / "canary", "keep me", 0644);
    const fs::path link = base() / "home";
    fs::create_directory_symlink(outside, link);

    remove_tree(link);

    EXPECT_FALSE(is_there(link));
    EXPECT_EQ(test_support::read_file_bytes(outside / "canary"), "keep me");
}

// Lowers the soft limit on open descriptors for the lifetime of the object.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

TEST_F(RemovalTest, ATreeDeeperThanAnyPathOrDescriptorLimitGoes) {
    // 2100 levels of "dd/" are past PATH_MAX; built and checked through descriptors only.
    constexpr int kDepth = 2100;
    const fs::path top = base() / "deep";
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0) << "level " << level;
        if (level % 100 == 0) {
            const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0400);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << "level " << level;
        fd = next;
    }
    ::close(fd);

    {
        const DescriptorLimit few(32);
        remove_tree(top);
    }
    EXPECT_FALSE(is_there(top));
}

}  // namespace
