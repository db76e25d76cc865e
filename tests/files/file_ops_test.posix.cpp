#include "files/file_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/files/file_ops_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using intake::files::EntryType;
using intake::test::FileOps;

TEST_F(FileOps, WriteIntoAMissingDirectoryIsEnoent) {
    auto written = intake::files::write_file(at("missing-dir") / "f", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().debug(),
              R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

TEST_F(FileOps, EntryTypeFollowsLinks) {
    std::ofstream(at("file")) << "x";
    fs::create_directory(at("dir"));
    fs::create_symlink(at("file"), at("link-to-file"));
    fs::create_directory_symlink(at("dir"), at("link-to-dir"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    EXPECT_EQ(intake::files::entry_type(at("link-to-file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("link-to-dir")).value(), EntryType::Directory);
    EXPECT_EQ(intake::files::entry_type(at("dangling")).value(), EntryType::Missing);
    EXPECT_EQ(intake::files::entry_type("/dev/null").value(), EntryType::Other);
}

}  // namespace
