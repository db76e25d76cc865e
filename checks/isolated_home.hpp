#pragma once

// A check's isolated home: a fresh temporary directory, removed when the check ends, or kept
// for inspection when the check fails and the runner was asked to keep the homes of failures.

#include <exception>
#include <filesystem>
#include <source_location>

#include "runner/check.hpp"
#include "runner/tool_run.hpp"
#include "tempdir/temp_dir.hpp"

namespace intake::checks {

class IsolatedHome {
  public:
    // A failure to make it ends the check with the setup-failure message at `where`.
    static IsolatedHome create(std::source_location where = std::source_location::current()) {
        return IsolatedHome(runner::unwrap(tempdir::TempDir::create(), where));
    }

    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    // A check fails by throwing, so an exception on its way out at the end means a failure.
    ~IsolatedHome() {
        if (std::uncaught_exceptions() > exceptions_at_start_ && runner::keep_failed_homes())
            runner::record_kept_home(directory_.keep());
    }

    const std::filesystem::path& path() const { return directory_.path(); }

  private:
    explicit IsolatedHome(tempdir::TempDir directory)
        : directory_(std::move(directory)), exceptions_at_start_(std::uncaught_exceptions()) {}

    tempdir::TempDir directory_;
    int exceptions_at_start_;
};

}  // namespace intake::checks
