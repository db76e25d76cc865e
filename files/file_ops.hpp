#pragma once

// The few file-system operations the suite performs, with errors that carry the system's own
// error number and the path concerned. One implementation per platform.

#include <filesystem>
#include <string_view>

#include "errors/result.hpp"

namespace intake::files {

enum class EntryType { Missing, RegularFile, Directory, Other };

// What is at the path, symbolic links followed. A dangling link counts as Missing.
Result<EntryType> entry_type(const std::filesystem::path& path);

// Creates the file, or truncates an existing one, and writes all the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates one directory; an existing directory of that name is accepted.
Result<void> create_dir(const std::filesystem::path& path);

// Creates the directory and any missing parent; existing directories are accepted.
Result<void> create_dir_all(const std::filesystem::path& path);

}  // namespace intake::files
