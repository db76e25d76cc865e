#include "files/file_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "tests/files/file_ops_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using intake::files::EntryType;
using intake::test::FileOps;
using test_support::read_file_bytes;

TEST_F(FileOps, WriteCreatesThenTruncates) {
    ASSERT_TRUE(intake::files::write_file(at("f"), "a longer first text"));
    ASSERT_TRUE(intake::files::write_file(at("f"), std::string_view("x\0y\n", 4)));
    EXPECT_EQ(read_file_bytes(at("f")), std::string("x\0y\n", 4));
}

TEST_F(FileOps, NamesOutsideAsciiWork) {
    const fs::path named = dir() / u8"Gr\u00FC\u00DFe \u20AC" / u8"\u00E9t\u00E9";
    ASSERT_TRUE(intake::files::create_dir_all(named));
    ASSERT_TRUE(intake::files::write_file(named / "f.txt", "body"));
    EXPECT_EQ(intake::files::entry_type(named).value(), EntryType::Directory);
    EXPECT_EQ(read_file_bytes(named / "f.txt"), "body");
    // The name on disk is the one given, not a re-encoding of it.
    EXPECT_EQ(intake::text::path_to_utf8(fs::directory_iterator(dir())->path().filename()),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
}

TEST_F(FileOps, WriteErrorIsTheSystemsOwnWithThePathBesideIt) {
    const fs::path target = at("missing-dir") / "f";
    auto written = intake::files::write_file(target, "x");
    ASSERT_FALSE(written);
    const intake::Error& error = written.error();
    EXPECT_EQ(error.kind(), intake::ErrorKind::NotFound);
    EXPECT_TRUE(error.debug().starts_with("Os { code: ")) << error.debug();
    EXPECT_EQ(error.path(), intake::text::path_to_utf8(target));
    const std::string quoted = intake::text::debug_quoted(intake::text::path_to_utf8(target));
    EXPECT_TRUE(error.display().ends_with(" at path " + quoted)) << error.display();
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

TEST_F(FileOps, EntryTypeOfPlainEntries) {
    std::ofstream(at("file")) << "x";
    fs::create_directory(at("dir"));
    EXPECT_EQ(intake::files::entry_type(at("file")).value(), EntryType::RegularFile);
    EXPECT_EQ(intake::files::entry_type(at("dir")).value(), EntryType::Directory);
    EXPECT_EQ(intake::files::entry_type(at("absent")).value(), EntryType::Missing);
    // Below a file nothing can be.
    EXPECT_EQ(intake::files::entry_type(at("file") / "child").value(), EntryType::Missing);
}

}  // namespace
