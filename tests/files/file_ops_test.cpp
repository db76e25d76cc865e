#include "files/file_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tempdir/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using intake::files::EntryType;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FileOps : public testing::Test {
  protected:
    void SetUp() override {
        auto made = intake::tempdir::TempDir::create();
        ASSERT_TRUE(made);
        dir_.emplace(std::move(made).value());
    }
    fs::path at(const char* name) const { return dir_->path() / name; }

  private:
    std::optional<intake::tempdir::TempDir> dir_;
};

TEST_F(FileOps, WriteCreatesThenTruncates) {
    ASSERT_TRUE(intake::files::write_file(at("f"), "a longer first text"));
    ASSERT_TRUE(intake::files::write_file(at("f"), std::string_view("x\0y\n", 4)));
    EXPECT_EQ(read_all(at("f")), std::string("x\0y\n", 4));
}

TEST_F(FileOps, WriteErrorNamesThePathAndTheSystemError) {
    auto written = intake::files::write_file(at("missing-dir") / "f", "x");
    ASSERT_FALSE(written);
    const std::string debug = written.error().debug();
    EXPECT_NE(debug.find((at("missing-dir") / "f").string()), std::string::npos) << debug;
    EXPECT_NE(debug.find("Os { code: 2, kind: NotFound"), std::string::npos) << debug;
}

TEST_F(FileOps, CreateDirAllAcceptsExistingAndMakesParents) {
    ASSERT_TRUE(intake::files::create_dir_all(at("a") / "b" / "c"));
    ASSERT_TRUE(intake::files::create_dir_all(at("a") / "b" / "c"));
    EXPECT_EQ(intake::files::entry_type(at("a") / "b" / "c").value(), EntryType::Directory);
}

TEST_F(FileOps, CreateDirectoryRefusesAFileOfThatName) {
    std::ofstream(at(".claude")) << "a file";
    auto made = intake::files::create_dir_all(at(".claude"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), intake::ErrorKind::AlreadyExists) << made.error().debug();
}

TEST_F(FileOps, EntryTypeFollowsLinks) {
    std::ofstream(at("file")) << "x";
    fs::create_directory(at("dir"));
    fs::create_symlink(at("file"), at("link-to-file"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    EXPECT_EQ(intake::files::entry_type(at("file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("dir")).value(), EntryType::Directory);
    EXPECT_EQ(intake::files::entry_type(at("link-to-file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("dangling")).value(), EntryType::Missing);
    EXPECT_EQ(intake::files::entry_type(at("absent")).value(), EntryType::Missing);
}

}  // namespace
