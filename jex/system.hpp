#pragma once

// What jex needs from the operating system. One implementation per platform (system.posix.cpp,
// system.windows.cpp). Text crosses this line as UTF-8; errors are the system's own, and callers
// add which file they concern.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.hpp"

namespace jex::sys {

// Standard input, as bytes, to its end.
intake::Result<std::string> read_standard_input();

// The whole file, as bytes.
intake::Result<std::string> read_file(const std::filesystem::path& path);

// 64 bits from the system's cryptographic random source.
intake::Result<std::uint64_t> random_u64();

// Creates one directory, private to the user where the platform has modes. False when a
// directory of that name already exists; an error when something else has the name.
intake::Result<bool> create_directory(const std::filesystem::path& path);

// Creates the file (failing when the name is taken), writes the bytes whole and has them reach
// the storage device before returning. On failure nothing is left at `path`.
intake::Result<void> write_new_file_durably(const std::filesystem::path& path,
                                            std::string_view bytes);

// Renames `from` to `to`, replacing any file there, in one step.
intake::Result<void> replace_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Has the directory's entries (creations, renames) reach the storage device. Where the platform
// makes renames durable by itself, or the file system cannot sync a directory, this does nothing.
intake::Result<void> sync_directory(const std::filesystem::path& path);

// Removes a file, ignoring errors: only used to clean up after a failure already being reported.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace jex::sys
