#pragma once

#include <filesystem>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace intake::test {

// A fresh directory per test, removed afterwards.
class FileOps : public test_support::ScratchDirTest {
  protected:
    const std::filesystem::path& dir() const { return scratch(); }
    std::filesystem::path at(const char* name) const { return dir() / name; }
};

}  // namespace intake::test
