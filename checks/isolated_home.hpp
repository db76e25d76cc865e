#pragma once

// The isolated home one check owns: a fresh temporary directory, removed with everything in it
// when the check ends, however it ends, or kept for inspection when the check fails and the
// runner was asked to keep the homes of failures. What could not be removed is not lost
// silently: it is noted on the check, and the runner names it to the user. The check's verdict
// stays as it was.

#include <exception>
#include <filesystem>
#include <source_location>
#include <string_view>

#include "base/errors/result.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "runner/check.hpp"

namespace intake::checks {

// Creates (or truncates) a file in a check's home and writes all the bytes, its descriptor
// admitted at the budget of the process the check belongs to: the other checks' runs share it.
Result<void> write_home_file(const std::filesystem::path& file, std::string_view bytes);

class IsolatedHome {
  public:
    // A failure to make it ends the check with the setup-failure message at `where`, and a hint
    // on the temporary directory it was to be made in.
    static IsolatedHome create(std::source_location where = std::source_location::current());

    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;
    ~IsolatedHome();

    const std::filesystem::path& path() const { return directory_.path(); }

  private:
    explicit IsolatedHome(tempdir::TempDir directory)
        : directory_(std::move(directory)), exceptions_at_start_(std::uncaught_exceptions()) {}

    tempdir::TempDir directory_;
    int exceptions_at_start_;
};

}  // namespace intake::checks
