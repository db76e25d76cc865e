#pragma once

// The isolated home one check owns: a fresh temporary directory, removed with everything in it
// when the check ends, however it ends. What could not be removed is not lost silently: it is
// noted on the check, and the runner names it to the user. The check's verdict stays as it was.

#include <filesystem>

#include "tempdir/temp_dir.hpp"

namespace intake::checks {

class IsolatedHome {
  public:
    explicit IsolatedHome(tempdir::TempDir directory) : directory_(std::move(directory)) {}
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;
    ~IsolatedHome();

    const std::filesystem::path& path() const { return directory_.path(); }

  private:
    tempdir::TempDir directory_;
};

}  // namespace intake::checks
