// Portable part of the file operations.

#include "files/file_ops.hpp"

#include "base/this_process/descriptor_gate.hpp"

namespace intake::files {

namespace {

// As many links in a row as Linux follows before it gives ELOOP.
constexpr int kMaxLinks = 40;

// The path with the links that name its last entry followed, also to where nothing is yet.
Result<std::filesystem::path> follow_links(std::filesystem::path path) {
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error))
            return path;
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            return Error::at_path(path, Error::os(error.value()));
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return Error::with_path(path,
                            Error::with_message(ErrorKind::Other, "too many levels of links"));
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        this_process::DescriptorGate& descriptors) {
    const this_process::DescriptorUse use(descriptors);
    return write_file(path, bytes);
}

Result<ReportTarget> report_target(const std::filesystem::path& path) {
    auto type = entry_type(path);
    if (!type)
        return type.error();
    if (type.value() != EntryType::Missing) {
        // Before the type: standard output may itself be a regular file, which a rename would
        // take from under the report written there.
        auto stream = standard_stream_at(path);
        if (!stream)
            return stream.error();
        if (stream.value() == StandardStream::Output)
            return ReportTarget{ReportTarget::Kind::StandardOutput, path};
        if (stream.value() == StandardStream::Error)
            return ReportTarget{ReportTarget::Kind::StandardError, path};
    }
    switch (type.value()) {
        case EntryType::Other:
            return ReportTarget{ReportTarget::Kind::WriteInto, path};
        case EntryType::Directory:
            return Error::with_path(
                path, Error::with_message(ErrorKind::IsADirectory, "a folder, not a file"));
        case EntryType::RegularFile:
        case EntryType::Missing:
            break;
    }
    auto file = follow_links(path);
    if (!file)
        return file.error();
    return ReportTarget{ReportTarget::Kind::Replace, std::move(file).value()};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
    auto type = entry_type(path);
    if (type && type.value() == EntryType::Directory)
        return {};
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        auto parent_type = entry_type(parent);
        if (!parent_type || parent_type.value() == EntryType::Missing) {
            if (auto made = create_dir_all(parent); !made)
                return made;
        }
    }
    return create_dir(path);
}

}  // namespace intake::files
