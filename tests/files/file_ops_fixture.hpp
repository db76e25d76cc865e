#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tempdir/temp_dir.hpp"

namespace intake::test {

// A fresh directory per test, removed afterwards.
class FileOps : public testing::Test {
  protected:
    void SetUp() override {
        auto made = intake::tempdir::TempDir::create();
        ASSERT_TRUE(made) << made.error().debug();
        dir_.emplace(std::move(made).value());
    }
    const std::filesystem::path& dir() const { return dir_->path(); }
    std::filesystem::path at(const char* name) const { return dir() / name; }

    static std::string read_all(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

  private:
    std::optional<intake::tempdir::TempDir> dir_;
};

}  // namespace intake::test
