#include "tempdir/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace intake::tempdir::platform {

namespace {

// Owner read, write and search: enough to list a directory and remove what is in it.
constexpr mode_t kOwnerAll = S_IRWXU;

int open_directory(int parent, const char* name) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A directory left without read, write or search permission for its owner (the tool may leave
// one so) could be neither listed nor emptied. The change is made on the entry itself, never
// through a link: with AT_SYMLINK_NOFOLLOW a link is refused rather than followed.
void make_openable(int parent, const char* name, mode_t mode) {
    if ((mode & kOwnerAll) == kOwnerAll)
        return;
    const mode_t wanted = (mode & 07777) | kOwnerAll;
    while (::fchmodat(parent, name, wanted, AT_SYMLINK_NOFOLLOW) != 0 && errno == EINTR) {
    }
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what the directory holds except its subdirectories, whose names it returns.
std::vector<std::string> remove_all_but_directories(int fd) {
    std::vector<std::string> directories;
    // A descriptor of its own for the listing, close-on-exec like every other here: a check
    // on another thread may start a program meanwhile.
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return directories;
    DIR* const stream = ::fdopendir(listing);
    if (stream == nullptr) {
        ::close(listing);
        return directories;
    }
    // Names first, removal after: what readdir shows of a directory changing under it is
    // unspecified.
    std::vector<std::string> others;
    while (const dirent* entry = ::readdir(stream)) {
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        bool is_directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            is_directory = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(info.st_mode);
        }
        (is_directory ? directories : others).emplace_back(entry->d_name);
    }
    ::closedir(stream);
    for (const std::string& name : others) {
        while (::unlinkat(fd, name.c_str(), 0) != 0 && errno == EINTR) {
        }
    }
    return directories;
}

// Empties the directory open as `fd` (which this takes over), depth first. Only one directory is
// open at a time and nothing recurses, so no depth a tool may build runs out of descriptors or
// stack: the way back up is "..", checked against the device and inode noted on the way down.
void empty_directory(int fd, const struct stat& top) {
    struct Level {
        std::string name;  // in the level above
        dev_t device;
        ino_t inode;
        std::vector<std::string> pending;  // subdirectories still to empty and remove
    };
    std::vector<Level> levels;
    levels.push_back({{}, top.st_dev, top.st_ino, remove_all_but_directories(fd)});
    while (true) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            const std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            struct stat info;
            if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(info.st_mode)) {
                continue;
            }
            make_openable(fd, name.c_str(), info.st_mode);
            const int child = open_directory(fd, name.c_str());
            if (child < 0)
                continue;
            struct stat opened;
            if (::fstat(child, &opened) != 0 || opened.st_dev != info.st_dev ||
                opened.st_ino != info.st_ino) {
                ::close(child);
                continue;
            }
            ::close(fd);
            fd = child;
            levels.push_back({name, opened.st_dev, opened.st_ino, remove_all_but_directories(fd)});
            continue;
        }
        // This directory is as empty as it gets; go up and remove it.
        const std::string name = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) {
            ::close(fd);
            return;
        }
        const int parent = open_directory(fd, "..");
        ::close(fd);
        if (parent < 0)
            return;
        struct stat parent_info;
        const Level& above = levels.back();
        if (::fstat(parent, &parent_info) != 0 || parent_info.st_dev != above.device ||
            parent_info.st_ino != above.inode) {
            // Moved meanwhile: ".." is no longer the way back.
            ::close(parent);
            return;
        }
        fd = parent;
        // Never follows a link, and removes only an empty directory.
        while (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

Result<std::filesystem::path> system_temp_base() {
    // As POSIX tools do: TMPDIR when set and non-empty, else /tmp.
    const char* value = std::getenv("TMPDIR");
    if (value != nullptr && *value != '\0')
        return std::filesystem::path(value);
    return std::filesystem::path("/tmp");
}

Result<void> create_dir_exclusive(const std::filesystem::path& path) {
    while (::mkdir(path.c_str(), 0700) != 0) {
        if (errno != EINTR)
            return Error::last_os();
    }
    return {};
}

bool is_name_clash(const Error& error) {
    return error.os_code() == EEXIST || error.os_code() == EADDRINUSE;
}

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    ssize_t got;
    do {
        got = ::getrandom(&value, sizeof value, GRND_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof value))
        return value;
    return std::nullopt;
}

void remove_tree(const std::filesystem::path& path) {
    struct stat top;
    if (::lstat(path.c_str(), &top) != 0)
        return;
    if (!S_ISDIR(top.st_mode)) {
        // A file, or a link (to whatever): only the name goes.
        while (::unlink(path.c_str()) != 0 && errno == EINTR) {
        }
        return;
    }
    make_openable(AT_FDCWD, path.c_str(), top.st_mode);
    const int fd = open_directory(AT_FDCWD, path.c_str());
    if (fd < 0)
        return;
    struct stat opened;
    // Swapped for something else between the look and the opening: leave it alone.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != top.st_dev || opened.st_ino != top.st_ino) {
        ::close(fd);
        return;
    }
    empty_directory(fd, opened);
    while (::rmdir(path.c_str()) != 0 && errno == EINTR) {
    }
}

}  // namespace intake::tempdir::platform
