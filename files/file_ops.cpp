// Portable part of the file operations.

#include "files/file_ops.hpp"

namespace intake::files {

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
