#pragma once

// The few file-system operations the suite performs, with errors that carry the system's own
// error number and the path concerned. One implementation per platform.

#include <filesystem>
#include <string_view>

#include "base/errors/result.hpp"

namespace intake::this_process {
class DescriptorGate;
}

namespace intake::files {

enum class EntryType { Missing, RegularFile, Directory, Other };

// What is at the path, symbolic links followed. A dangling link counts as Missing.
Result<EntryType> entry_type(const std::filesystem::path& path);

// Creates the file, or truncates an existing one, and writes all the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// The same, with the descriptor it needs for a moment admitted at `descriptors` first: a check
// writing its files shares the process's descriptors with the other checks' runs.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        this_process::DescriptorGate& descriptors);

// The two below wait for no gate: a report is written before the checks run or after they have.

// Creates the file, failing when anything already stands at the path, and writes all the bytes.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all the bytes into what already stands at the path (a device, a FIFO, a console),
// neither creating nor truncating it.
Result<void> write_into_existing(const std::filesystem::path& path, std::string_view bytes);

// The standard stream of this process that writes into the very file the path names, if any.
enum class StandardStream { None, Output, Error };
Result<StandardStream> standard_stream_at(const std::filesystem::path& path);

// Where a report that a user named by `path` goes. What is not a regular file (a device, a FIFO,
// /dev/stdout, NUL) is written into and never renamed over; a link is followed to the file it
// names, which is the one replaced.
struct ReportTarget {
    enum class Kind {
        Replace,         // a regular file, or nothing yet: `file` is replaced whole
        WriteInto,       // written straight into `file`
        StandardOutput,  // the path names this process's standard output
        StandardError,
    };
    Kind kind = Kind::Replace;
    std::filesystem::path file;
};
Result<ReportTarget> report_target(const std::filesystem::path& path);

// Creates one directory; an existing directory of that name is accepted.
Result<void> create_dir(const std::filesystem::path& path);

// Creates the directory and any missing parent; existing directories are accepted.
Result<void> create_dir_all(const std::filesystem::path& path);

}  // namespace intake::files
