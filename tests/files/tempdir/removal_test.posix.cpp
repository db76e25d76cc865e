// Removing a home whatever the tool left in it: read-only files and folders, folders without any
// permission, links leading out (which go, while what they point at stays), depths past any
// path length or descriptor limit, descriptors that run out meanwhile, and file systems mounted
// inside (left alone and reported).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/this_process/descriptor_gate.hpp"
#include "files/tempdir/platform.hpp"
#include "files/tempdir/temp_dir.hpp"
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

// Runs `body` in a child process and returns what it returned: "" when all held, else what did
// not. For what must not touch this process: its descriptor limit, its mounts.
std::string in_child(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        const std::string verdict = body();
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
        return "the child did not finish";
    return verdict;
}

// Runs `body` in `base` as a user whom permissions bind. Root may delete whatever the modes
// say, so as root the body runs in a child process that first becomes nobody; otherwise it
// runs here. The body returns "" when all held, else what did not.
std::string as_bound_user(const fs::path& base, const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return body();
    if (::chown(base.c_str(), kNobody, kNobody) != 0)
        return "could not hand the base to nobody";
    return in_child([&]() -> std::string {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return "could not become nobody";
        return body();
    });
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

    const auto removed = remove_tree(home);

    EXPECT_TRUE(removed) << removed.error().debug();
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

    const auto removed = remove_tree(link);

    EXPECT_TRUE(removed) << removed.error().debug();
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
        const auto removed = remove_tree(top);
        EXPECT_TRUE(removed) << removed.error().debug();
    }
    EXPECT_FALSE(is_there(top));
}

void make_tree(const fs::path& top) {
    fs::create_directories(top / "a" / "b");
    fs::create_directories(top / "c");
    make_file(top / "a" / "b" / "file", "x", 0644);
    make_file(top / "c" / "file", "y", 0644);
}

// Lowers this process's descriptor limit to `most` and takes every descriptor it leaves, as
// other checks' runs of the tool may for a moment. For a child process only.
bool take_every_descriptor_of(rlim_t most, std::vector<int>& taken) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = most;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    return true;
}

TEST_F(RemovalTest, ARemovalOutOfDescriptorsWaitsForTheRunsHoldingThem) {
    // The homes are removed at the gate they were made at: the child's copy of this one.
    intake::this_process::DescriptorGate gate;
    std::vector<TempDir> homes;
    for (int i = 0; i < 3; ++i) {
        intake::Result<TempDir> home = TempDir::create_in(base(), gate);
        ASSERT_TRUE(home) << home.error().debug();
        make_tree(home.value().path());
        homes.push_back(std::move(home.value()));
    }
    const std::string verdict = in_child([&]() -> std::string {
        // A run of another check holds every descriptor left, and lets go a moment later.
        std::promise<bool> taken_all;
        std::thread run([&] {
            const intake::this_process::DescriptorUse use(gate);
            std::vector<int> taken;
            taken_all.set_value(take_every_descriptor_of(16, taken));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const int fd : taken)
                ::close(fd);
        });
        if (!taken_all.get_future().get()) {
            run.join();
            return "could not lower the descriptor limit";
        }
        std::vector<std::string> errors(homes.size());
        std::vector<std::thread> removers;
        for (std::size_t i = 0; i < homes.size(); ++i) {
            removers.emplace_back([&, i] {
                if (const auto removed = homes[i].remove(); !removed)
                    errors[i] = removed.error().debug();
            });
        }
        run.join();
        for (std::thread& remover : removers)
            remover.join();
        std::string left;
        for (const std::string& error : errors)
            left += error.empty() ? "" : error + "; ";
        return left;
    });
    EXPECT_EQ(verdict, "");
    for (TempDir& home : homes)
        EXPECT_FALSE(is_there(home.keep()));
}

// A removal never holds more than two descriptors at once, however deep the tree.
TEST_F(RemovalTest, TwoDescriptorsAreEnoughForAnyTree) {
    const fs::path home = base() / "home";
    make_tree(home);
    fs::create_directories(home / "d" / "e" / "f" / "g");
    const std::string verdict = in_child([&]() -> std::string {
        std::vector<int> taken;
        if (!take_every_descriptor_of(16, taken))
            return "could not lower the descriptor limit";
        ::close(taken.back());
        ::close(taken[taken.size() - 2]);
        const auto removed = remove_tree(home);
        return removed ? "" : removed.error().debug();
    });
    EXPECT_EQ(verdict, "");
    EXPECT_FALSE(is_there(home));
}

TEST_F(RemovalTest, DescriptorsThatNeverComeBackAreReportedNamingTheHome) {
    const fs::path home = base() / "home";
    make_tree(home);
    const std::string verdict = in_child([&]() -> std::string {
        std::vector<int> taken;
        if (!take_every_descriptor_of(16, taken))
            return "could not lower the descriptor limit";
        const auto removed = remove_tree(home);
        for (const int fd : taken)
            ::close(fd);
        if (removed)
            return "removal answered success";
        // The system's error, and beside it the path it concerns.
        return removed.error().debug() + " " + removed.error().display();
    });
    EXPECT_TRUE(verdict.starts_with("Os { code: 24,")) << verdict;
    EXPECT_NE(verdict.find(intake::text::debug_quoted(base().string())), std::string::npos)
        << verdict;
    EXPECT_TRUE(is_there(home));
}

// How a tool run as root may mount something inside its home.
struct MountCase {
    const char* what;
    // Mounts into `home` and returns the mount point, with `outside` a folder of the host's.
    std::function<fs::path(const fs::path& home, const fs::path& outside)> mount;
};

void PrintTo(const MountCase& c, std::ostream* out) {
    *out << c.what;
}

class RemovalWithMounts : public RemovalTest, public testing::WithParamInterface<MountCase> {};

constexpr const char* kSkipPrefix = "skip: ";

// Makes this process's mounts its own, so that nothing mounted here reaches the host's; "" when
// that worked, else why not.
std::string own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string(kSkipPrefix) + "no mount namespace of its own: " + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string(kSkipPrefix) + "mounts cannot be made private: " + std::strerror(errno);
    return "";
}

fs::path bind(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return {};
    return to;
}

TEST_P(RemovalWithMounts, WhatIsMountedInsideIsNeitherEnteredNorEmptied) {
    const fs::path outside = base() / "outside";
    fs::create_directories(outside / "sub");
    make_file(outside / "canary", "keep me", 0644);
    make_file(outside / "sub" / "canary", "keep me too", 0644);
    const fs::path home = base() / "home";
    make_tree(home);

    const std::string verdict = in_child([&]() -> std::string {
        if (std::string refused = own_mount_namespace(); !refused.empty())
            return refused;
        const fs::path mount_point = GetParam().mount(home, outside);
        if (mount_point.empty())
            return std::string(kSkipPrefix) + "could not mount: " + std::strerror(errno);
        make_file(mount_point / "mounted-canary", "on the mount", 0644);

        const auto removed = remove_tree(home);

        std::string faults;
        if (removed) {
            faults += "removal answered success; ";
        } else {
            const std::string shown = removed.error().display();
            const std::string expected = "left alone: another file system is mounted at path " +
                                         intake::text::debug_quoted(mount_point.string());
            if (shown != expected)
                faults += "the error is " + shown + ", not " + expected + "; ";
        }
        if (test_support::read_file_bytes(outside / "canary") != "keep me" ||
            test_support::read_file_bytes(outside / "sub" / "canary") != "keep me too")
            faults += "the folder from outside was emptied; ";
        if (test_support::read_file_bytes(mount_point / "mounted-canary") != "on the mount")
            faults += "the mounted file system was emptied; ";
        if (!is_there(mount_point))
            faults += "the mount point went; ";
        if (is_there(home / "a" / "b") || is_there(home / "c" / "file"))
            faults += "what is beside the mount point stayed; ";
        return faults;
    });
    if (verdict.starts_with(kSkipPrefix))
        GTEST_SKIP() << verdict.substr(std::strlen(kSkipPrefix));
    EXPECT_EQ(verdict, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalWithMounts,
    testing::Values(MountCase{"a folder from outside bound in",
                              [](const fs::path& home, const fs::path& outside) {
                                  return bind(outside, home / "a" / "mounted");
                              }},
                    MountCase{"a file system of its own",
                              [](const fs::path& home, const fs::path&) {
                                  const fs::path point = home / "c" / "tmpfs";
                                  fs::create_directories(point);
                                  if (::mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr) != 0)
                                      return fs::path();
                                  return point;
                              }},
                    MountCase{"the home itself mounted over",
                              [](const fs::path& home, const fs::path& outside) {
                                  return bind(outside, home);
                              }}));

}  // namespace
