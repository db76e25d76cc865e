#pragma once

// A test fixture with a fresh directory of its own, removed with everything in it afterwards.
// A fixture that needs more in SetUp calls ScratchDirTest::SetUp() first.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "files/tempdir/temp_dir.hpp"

namespace test_support {

class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = intake::tempdir::TempDir::create();
        ASSERT_TRUE(made) << made.error().debug();
        scratch_.emplace(std::move(made).value());
    }

    const std::filesystem::path& scratch() const { return scratch_->path(); }

  private:
    std::optional<intake::tempdir::TempDir> scratch_;
};

}  // namespace test_support
