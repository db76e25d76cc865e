#pragma once

// Removal as platform.hpp describes it, with a look in between for tests: `after_listing` is
// called with each folder's path once its entries are listed and before any is opened, the
// moment a tool could swap one of them for a junction. Windows only.

#include <filesystem>
#include <functional>

#include "files/tempdir/platform.hpp"

namespace intake::tempdir::platform {

Result<void> remove_tree(const std::filesystem::path& path,
                         const std::function<void(const std::filesystem::path&)>& after_listing);

}  // namespace intake::tempdir::platform
