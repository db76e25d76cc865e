#include "files/file_ops.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "tests/files/file_ops_fixture.hpp"
#include "tests/support/windows.hpp"

namespace {

namespace fs = std::filesystem;
using intake::files::EntryType;
using intake::test::FileOps;
using intake::test::system_text;
using test_support::read_file_bytes;

TEST_F(FileOps, WriteIntoAMissingDirectoryIsPathNotFound) {
    auto written = intake::files::write_file(at("missing-dir") / "f", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().debug(),
              std::string(R"(Os { code: 3, kind: NotFound, message: ")") +
                  system_text("The system cannot find the path specified.", "Path not found.") +
                  "\" }");
}

TEST_F(FileOps, WriteToAReadOnlyFileIsAccessDenied) {
    std::ofstream(at("locked")) << "old";
    ASSERT_TRUE(::SetFileAttributesW(at("locked").c_str(), FILE_ATTRIBUTE_READONLY));
    const HANDLE probe = ::CreateFileW(at("locked").c_str(), GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        // Wine keeps the attribute as Unix permissions, which do not bind root.
        ::CloseHandle(probe);
        ::SetFileAttributesW(at("locked").c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system lets a read-only file be opened for writing";
    }
    auto written = intake::files::write_file(at("locked"), "new");
    ::SetFileAttributesW(at("locked").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), intake::ErrorKind::PermissionDenied)
        << written.error().debug();
    EXPECT_NE(written.error().debug().find("Os { code: 5,"), std::string::npos);
    EXPECT_EQ(read_file_bytes(at("locked")), "old");
}

TEST_F(FileOps, ADeviceIsOther) {
    EXPECT_EQ(intake::files::entry_type("NUL").value(), EntryType::Other);
}

TEST_F(FileOps, EntryTypeFollowsAJunction) {
    fs::create_directory(at("dir"));
    if (const auto why_not = intake::test::make_junction(at("junction"), at("dir")))
        GTEST_SKIP() << "no junction here: " << *why_not;
    ASSERT_TRUE(intake::test::is_link(at("junction")));
    EXPECT_EQ(intake::files::entry_type(at("junction")).value(), EntryType::Directory);
    fs::remove(at("dir"));
    EXPECT_EQ(intake::files::entry_type(at("junction")).value(), EntryType::Missing);
}

TEST_F(FileOps, EntryTypeFollowsSymbolicLinks) {
    std::ofstream(at("file")) << "x";
    fs::create_directory(at("dir"));
    if (const auto why_not = intake::test::make_symlink(at("link-to-file"), at("file"), false))
        GTEST_SKIP() << "no symbolic link here: " << *why_not;
    ASSERT_FALSE(intake::test::make_symlink(at("link-to-dir"), at("dir"), true));
    ASSERT_FALSE(intake::test::make_symlink(at("dangling"), at("nowhere"), false));
    EXPECT_EQ(intake::files::entry_type(at("link-to-file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("link-to-dir")).value(), EntryType::Directory);
    EXPECT_EQ(intake::files::entry_type(at("dangling")).value(), EntryType::Missing);
}

TEST_F(FileOps, EntryTypeFollowsUnixLinksUnderWine) {
    std::ofstream(at("file")) << "x";
    fs::create_directory(at("dir"));
    if (const auto why_not = intake::test::make_unix_symlink(dir(), L"link-to-file", L"file"))
        GTEST_SKIP() << "no Unix link here: " << *why_not;
    // Nothing of Windows' can remove these without harm (see tempdir's remove_tree).
    const intake::test::UnixLinksRemover remover(dir(),
                                                 {L"link-to-file", L"link-to-dir", L"dangling"});
    ASSERT_FALSE(intake::test::make_unix_symlink(dir(), L"link-to-dir", L"dir"));
    ASSERT_FALSE(intake::test::make_unix_symlink(dir(), L"dangling", L"nowhere"));
    EXPECT_EQ(intake::files::entry_type(at("link-to-file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("link-to-dir")).value(), EntryType::Directory);
    EXPECT_EQ(intake::files::entry_type(at("dangling")).value(), EntryType::Missing);
}

}  // namespace
