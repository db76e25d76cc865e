#pragma once

// The first entry of a tree that could not be removed, with the reason: one tells the user
// enough to look. Shared by the platform files, whose folder names are std::string (POSIX) or
// std::wstring (Windows).

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.hpp"

namespace intake::tempdir::platform {

template <class Name>
class FirstFailure {
  public:
    explicit FirstFailure(std::filesystem::path top) : top_(std::move(top)) {}

    // `folders`: below the top down to the entry's folder; `entry` empty for that folder itself.
    void add(const std::vector<Name>& folders,
             std::basic_string_view<typename Name::value_type> entry, Error error) {
        if (first_)
            return;
        std::filesystem::path path = top_;
        for (const Name& folder : folders)
            path /= folder;
        if (!entry.empty())
            path /= entry;
        first_ = Error::at_path(path, std::move(error));
    }

    Result<void> result() && {
        if (first_)
            return std::move(*first_);
        return {};
    }

  private:
    std::filesystem::path top_;
    std::optional<Error> first_;
};

}  // namespace intake::tempdir::platform
