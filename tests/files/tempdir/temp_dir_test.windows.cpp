#include "files/tempdir/temp_dir.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text/path_text.hpp"
#include "files/tempdir/platform.hpp"
#include "files/tempdir/remove_tree.windows.hpp"
#include "tests/support/scoped_variable.hpp"
#include "tests/support/windows.hpp"

// Open without FILE_SHARE_DELETE, the file cannot be deleted until the handle closes.
std::shared_ptr<void> hold_against_removal(const std::filesystem::path& file,
                                           std::string& why_not) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why_not = "cannot open the file: error " + std::to_string(::GetLastError());
        return nullptr;
    }
    return std::shared_ptr<void>(handle, [](void* held) { ::CloseHandle(held); });
}

namespace {

namespace fs = std::filesystem;
using intake::tempdir::TempDir;

// Gives the listed names in turn, then the last one again.
intake::tempdir::AttemptNames listed_names(std::vector<std::string> names) {
    return [names = std::move(names)](int attempt) {
        return names[std::min(static_cast<std::size_t>(attempt - 1), names.size() - 1)];
    };
}

TEST(TempDirWindows, BaseComesFromTmpEvenWithSpacesAndLettersOutsideAscii) {
    auto outer = TempDir::create();
    ASSERT_TRUE(outer) << outer.error().debug();
    const fs::path base = outer.value().path() / u8"Temp dir \u00E4\u00F6 \u20AC";
    ASSERT_TRUE(fs::create_directory(base));

    const std::string base_text = intake::text::path_to_utf8(base);
    for (const std::string& tmp : {base_text, base_text + "\\"}) {
        const test_support::ScopedEnvironment environment({{"TMP", tmp}, {"TEMP", tmp}});
        auto dir = TempDir::create();
        ASSERT_TRUE(dir) << dir.error().debug();
        EXPECT_EQ(dir.value().path().parent_path().native(), base.native());
        EXPECT_EQ(dir.value().path().filename().native().substr(0, 4), L".tmp");
        EXPECT_TRUE(fs::is_directory(dir.value().path()));
    }
}

TEST(TempDirWindows, UnderAFileTheErrorIsPathNotFound) {
    auto outer = TempDir::create();
    ASSERT_TRUE(outer);
    std::ofstream(outer.value().path() / "plain-file") << "not a directory";
    auto dir = TempDir::create_in(outer.value().path() / "plain-file");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind(), intake::ErrorKind::NotFound) << dir.error().debug();
    EXPECT_NE(dir.error().debug().find("Os { code: 3,"), std::string::npos) << dir.error().debug();
}

TEST(TempDirWindows, ADirectoryPendingDeletionIsPassedOver) {
    auto outer = TempDir::create();
    ASSERT_TRUE(outer);
    const fs::path pending = outer.value().path() / ".tmpPENDNG";
    ASSERT_TRUE(fs::create_directory(pending));
    // Removed while still open: the name stays taken until the handle closes. Windows then
    // refuses the name with access denied, Wine with already exists.
    const HANDLE open_dir =
        ::CreateFileW(pending.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(open_dir, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::RemoveDirectoryW(pending.c_str()));

    auto dir = TempDir::create_in(outer.value().path(), listed_names({".tmpPENDNG", ".tmpFRESH1"}));
    ::CloseHandle(open_dir);
    ASSERT_TRUE(dir) << dir.error().debug();
    EXPECT_TRUE(fs::is_directory(dir.value().path()));
}

TEST(TempDirWindows, AccessDeniedAndAlreadyExistsAreClashesAccessDeniedMayBeARefusal) {
    using intake::Error;
    using intake::tempdir::platform::clash_may_be_refusal;
    using intake::tempdir::platform::is_name_clash;
    EXPECT_TRUE(is_name_clash(Error::os(ERROR_ALREADY_EXISTS)));
    EXPECT_TRUE(is_name_clash(Error::os(ERROR_ACCESS_DENIED)));
    EXPECT_FALSE(is_name_clash(Error::os(ERROR_PATH_NOT_FOUND)));
    EXPECT_FALSE(is_name_clash(Error::os(ERROR_INVALID_NAME)));
    EXPECT_TRUE(clash_may_be_refusal(Error::os(ERROR_ACCESS_DENIED)));
    EXPECT_FALSE(clash_may_be_refusal(Error::os(ERROR_ALREADY_EXISTS)));
}

TEST(TempDirWindows, AFolderThatRefusesNewFoldersIsReportedAsSoAfterAFewNames) {
    // Wine answers access denied where the host refuses with EPERM or EACCES, as in /sys; on
    // Windows the system folder refuses a user who is not an administrator.
    const fs::path refusing =
        intake::test::running_under_wine() ? fs::path(L"Z:\\sys") : fs::path(L"C:\\Windows");
    auto dir = TempDir::create_in(refusing, listed_names({".tmpFIRST1", ".tmpSECND2", ".tmpTHIRD3",
                                                          ".tmpFORTH4", ".tmpFIFTH5"}));
    if (dir)
        GTEST_SKIP() << "this user may create folders in " << refusing.string();
    EXPECT_EQ(dir.error().kind(), intake::ErrorKind::PermissionDenied) << dir.error().debug();
    EXPECT_NE(dir.error().debug().find("Os { code: 5,"), std::string::npos) << dir.error().debug();
    EXPECT_EQ(dir.error().debug().find("too many temporary files"), std::string::npos);
}

TEST(TempDirWindows, TheSystemRandomSourceAnswers) {
    const auto first = intake::tempdir::platform::os_random_u64();
    const auto second = intake::tempdir::platform::os_random_u64();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
}

TEST(TempDirWindows, ReadOnlyFilesAndDirectoriesAreRemoved) {
    fs::path kept;
    {
        auto dir = TempDir::create();
        ASSERT_TRUE(dir);
        kept = dir.value().path();
        const fs::path inner = kept / "locked dir";
        fs::create_directory(inner);
        std::ofstream(kept / "locked.txt") << "x";
        std::ofstream(inner / "locked too.txt") << "y";
        std::ofstream(inner / "hidden.txt") << "z";
        ASSERT_TRUE(::SetFileAttributesW((kept / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(
            ::SetFileAttributesW((inner / "locked too.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(::SetFileAttributesW(
            (inner / "hidden.txt").c_str(),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(::SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_READONLY));
        // A plain delete fails on these: what follows checks that removal does more.
        ASSERT_FALSE(::DeleteFileW((kept / "locked.txt").c_str()));
    }
    EXPECT_FALSE(fs::exists(kept));
}

// Checks that removing a directory holding a link to `outside` leaves what is outside alone.
void expect_link_removed_not_followed(const char* kind,
                                      std::optional<std::string> (*make)(const fs::path& link,
                                                                         const fs::path& target)) {
    auto outside = TempDir::create();
    ASSERT_TRUE(outside);
    const fs::path canary = outside.value().path() / "canary.txt";
    std::ofstream(canary) << "keep me";
    ASSERT_TRUE(::SetFileAttributesW(canary.c_str(), FILE_ATTRIBUTE_READONLY));
    fs::path home_path;
    {
        auto home = TempDir::create();
        ASSERT_TRUE(home);
        home_path = home.value().path();
        if (const auto why_not = make(home_path / "escape", outside.value().path()))
            GTEST_SKIP() << "no " << kind << " here: " << *why_not;
        ASSERT_TRUE(intake::test::is_link(home_path / "escape"));
    }
    EXPECT_FALSE(fs::exists(home_path));
    EXPECT_TRUE(fs::exists(canary));
    EXPECT_EQ(::GetFileAttributesW(canary.c_str()) & FILE_ATTRIBUTE_READONLY,
              DWORD{FILE_ATTRIBUTE_READONLY});
}

TEST(TempDirWindows, AJunctionInsideIsRemovedNeverFollowed) {
    expect_link_removed_not_followed("junction", intake::test::make_junction);
}

TEST(TempDirWindows, ASymbolicLinkInsideIsRemovedNeverFollowed) {
    expect_link_removed_not_followed("symbolic link",
                                     [](const fs::path& link, const fs::path& target) {
                                         return intake::test::make_symlink(link, target, true);
                                     });
}

// Wine 8 shows a Unix symbolic link to a directory as a reparse point without a tag, and
// removing it removes its target when that is empty. (A Unix link to a file looks like the file
// itself, and deleting it deletes the target: nothing in the Windows API can tell, so trees
// under Wine must hold no such link. Windows programs under Wine cannot make one.)
TEST(TempDirWindows, UnderWineAUnixDirectoryLinkInsideIsLeftAloneAndSoIsItsTarget) {
    auto outside = TempDir::create();
    ASSERT_TRUE(outside);
    const fs::path empty_target = outside.value().path() / "empty";
    fs::create_directory(empty_target);
    const std::wstring outside_name = outside.value().path().filename().native();

    auto home = TempDir::create();
    ASSERT_TRUE(home);
    const fs::path home_path = home.value().path();
    if (const auto why_not = intake::test::make_unix_symlink(home_path, L"escape",
                                                             L"../" + outside_name + L"/empty"))
        GTEST_SKIP() << "no Unix link here: " << *why_not;
    std::ofstream(home_path / "plain.txt") << "x";
    {
        const intake::test::UnixLinksRemover remover(home_path, {L"escape"});
        const auto removed = home.value().remove();
        ASSERT_FALSE(removed);
        EXPECT_NE(removed.error().display().find("left alone: a link"), std::string::npos)
            << removed.error().display();
        EXPECT_TRUE(fs::is_directory(empty_target));
        // Everything else went; the link stays, and so the directory holding it.
        EXPECT_FALSE(fs::exists(home_path / "plain.txt"));
        EXPECT_TRUE(intake::test::is_link(home_path / "escape"));
    }
    EXPECT_TRUE(::RemoveDirectoryW(home_path.c_str()));
}

}  // namespace

// A folder swapped for a link between the listing of its parent and its own opening, as a tool's
// descendant still running might: removal must delete the link and reach nothing outside.
struct SwapCase {
    const char* kind;
    // Replaces the emptied folder `name` in `dir` with a link to `target`; nullopt when done,
    // else why not.
    std::optional<std::string> (*swap)(const fs::path& dir, const std::wstring& name,
                                       const fs::path& target);
};

class RemovalAfterASwap : public testing::TestWithParam<SwapCase> {};

TEST_P(RemovalAfterASwap, WhatTheLinkLeadsToIsUntouched) {
    auto outside = TempDir::create();
    ASSERT_TRUE(outside);
    const fs::path canary = outside.value().path() / "canary.txt";
    std::ofstream(canary) << "keep me";
    ASSERT_TRUE(::SetFileAttributesW(canary.c_str(), FILE_ATTRIBUTE_READONLY));
    auto made = TempDir::create();
    ASSERT_TRUE(made);
    const fs::path home = made.value().keep();
    fs::create_directories(home / "sub");
    std::ofstream(home / "sub" / "file.txt") << "x";
    std::ofstream(home / "beside.txt") << "y";

    std::optional<std::string> why_not;
    bool swapped = false;
    const auto removed = intake::tempdir::platform::remove_tree(home, [&](const fs::path& folder) {
        if (swapped || folder != home)
            return;
        swapped = true;
        fs::remove_all(home / "sub");
        why_not = GetParam().swap(home, L"sub", outside.value().path());
    });
    if (why_not) {
        fs::remove_all(home);
        GTEST_SKIP() << "no " << GetParam().kind << " here: " << *why_not;
    }
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(fs::exists(canary));
    EXPECT_EQ(::GetFileAttributesW(canary.c_str()) & FILE_ATTRIBUTE_READONLY,
              DWORD{FILE_ATTRIBUTE_READONLY});
    EXPECT_FALSE(fs::exists(home / "beside.txt"));
    if (!removed) {
        // Only a link that cannot be deleted safely may stay (Wine opens a Unix one as its
        // target, which removal tells from what it listed), and it is named.
        EXPECT_TRUE(removed.error().display().starts_with("left alone: "))
            << removed.error().display();
        intake::test::remove_unix_symlinks(home, {L"sub"});
        ::RemoveDirectoryW(home.c_str());
    }
    EXPECT_FALSE(fs::exists(home));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RemovalAfterASwap,
    testing::Values(
        SwapCase{"junction",
                 [](const fs::path& dir, const std::wstring& name, const fs::path& target) {
                     return intake::test::make_junction(dir / name, target);
                 }},
        SwapCase{"Unix symbolic link (Wine only)",
                 [](const fs::path& dir, const std::wstring& name, const fs::path& target) {
                     return intake::test::make_unix_symlink(dir, name,
                                                            L"../" + target.filename().native());
                 }}),
    [](const testing::TestParamInfo<SwapCase>& info) {
        return std::string(info.index == 0 ? "Junction" : "UnixLink");
    });
