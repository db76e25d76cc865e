#pragma once

// What the temporary-directory facility needs from the system. One implementation per
// platform (platform.posix.cpp, platform.windows.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.hpp"

namespace intake::tempdir::platform {

// The system's temporary directory as the platform reports it (may be relative).
Result<std::filesystem::path> system_temp_base();

// The environment variable a user sets to move the system's temporary directory: TMPDIR on
// POSIX; on Windows TMP when it is set, as the system reads it first, else TEMP.
std::string temp_base_variable();

// Creates exactly one directory, failing when the name is taken. Private to the user where the
// platform has modes (0700).
Result<void> create_dir_exclusive(const std::filesystem::path& path);

// Whether a creation error means "that name is taken, draw another".
bool is_name_clash(const Error& error);

// Whether that clash answer may as well mean a refusal that no fresh name mends. Windows answers
// access denied for a name still held by a folder pending deletion, and just the same for a
// folder the user may not write in.
bool clash_may_be_refusal(const Error& error);

// 64 random bits from the OS, or nullopt when the source does not answer.
std::optional<std::uint64_t> os_random_u64();

// Whether an error means this process has no descriptor (handle) left to open with.
bool is_out_of_descriptors(const Error& error);

// Removes the tree; a symbolic link (or junction) inside is removed, never followed, and
// another file system mounted inside is neither entered nor emptied. Everything else that can go
// goes; the first entry that could not is returned with the reason. A tree that is not there
// is no failure.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace intake::tempdir::platform
