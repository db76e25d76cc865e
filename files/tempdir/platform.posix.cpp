#include "files/tempdir/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/posix/eintr.hpp"
#include "files/tempdir/first_failure.hpp"

namespace intake::tempdir::platform {

namespace {

namespace fs = std::filesystem;

// Owner read, write and search: enough to list a directory and remove what is in it.
constexpr mode_t kOwnerAll = S_IRWXU;

int open_directory(int parent, const char* name) {
    return posix::retry_on_eintr(
        [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// Which file an entry is and on which mount, never following a link. The mount is told apart
// by its id where the kernel gives one (a folder bound in from the same file system has the
// same device), else by the device alone.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;  // 0: not known
    mode_t mode = 0;

    bool same_file(const Identity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool same_file_system(const Identity& other) const {
        return device == other.device && (mount == 0 || other.mount == 0 || mount == other.mount);
    }
};

// 0, or errno.
int identify(int dir, const char* name, int flags, Identity& identity) {
    struct statx info;
    if (posix::retry_on_eintr([&] {
            return ::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                           STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &info);
        }) != 0) {
        return errno;
    }
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    identity.mode = info.stx_mode;
    return 0;
}

int identify_open(int fd, Identity& identity) {
    return identify(fd, "", AT_EMPTY_PATH, identity);
}

// A directory left without read, write or search permission for its owner (the tool may leave
// one so) could be neither listed nor emptied. The change is made on the entry itself, never
// through a link: with AT_SYMLINK_NOFOLLOW a link is refused rather than followed.
void make_openable(int parent, const char* name, mode_t mode) {
    if ((mode & kOwnerAll) == kOwnerAll)
        return;
    const mode_t wanted = (mode & 07777) | kOwnerAll;
    (void)posix::retry_on_eintr(
        [&] { return ::fchmodat(parent, name, wanted, AT_SYMLINK_NOFOLLOW); });
}

// 0, or errno; an entry already gone counts as removed.
int remove_entry(int dir, const char* name, int flags) {
    if (posix::retry_on_eintr([&] { return ::unlinkat(dir, name, flags); }) == 0 ||
        errno == ENOENT) {
        return 0;
    }
    return errno;
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

Error mounted_here() {
    return Error::with_message(ErrorKind::CrossesDevices,
                               "left alone: another file system is mounted");
}

Error changed_meanwhile() {
    return Error::with_message(ErrorKind::Other,
                               "left alone: it was replaced or moved while being removed");
}

using Failures = FirstFailure<std::string>;

// Removes what the directory holds except its subdirectories, whose names it returns.
std::vector<std::string> remove_all_but_directories(int fd, const std::vector<std::string>& names,
                                                    Failures& failures) {
    std::vector<std::string> directories;
    // A descriptor of its own for the listing, close-on-exec like every other here: a check
    // on another thread may start a program meanwhile.
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        failures.add(names, {}, Error::os(errno));
        return directories;
    }
    DIR* const stream = ::fdopendir(listing);
    if (stream == nullptr) {
        failures.add(names, {}, Error::os(errno));
        ::close(listing);
        return directories;
    }
    // Names first, removal after: what readdir shows of a directory changing under it is
    // unspecified.
    std::vector<std::string> others;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0)
                failures.add(names, {}, Error::os(errno));
            break;
        }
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
        if (const int code = remove_entry(fd, name.c_str(), 0))
            failures.add(names, name.c_str(), Error::os(code));
    }
    return directories;
}

// Opens the subdirectory `name` of `parent` to empty it, when it is a directory on the same
// file system as `top`; -1 otherwise, with the reason noted unless it is simply gone. What is
// no longer a directory is removed as it now is: only its name goes.
int enter(int parent, const char* name, const Identity& top, const std::vector<std::string>& names,
          Failures& failures) {
    Identity found;
    if (const int code = identify(parent, name, 0, found)) {
        if (code != ENOENT)
            failures.add(names, name, Error::os(code));
        return -1;
    }
    if (!S_ISDIR(found.mode)) {
        if (const int code = remove_entry(parent, name, 0))
            failures.add(names, name, Error::os(code));
        return -1;
    }
    if (!found.same_file_system(top)) {
        failures.add(names, name, mounted_here());
        return -1;
    }
    make_openable(parent, name, found.mode);
    const int child = open_directory(parent, name);
    if (child < 0) {
        failures.add(names, name, Error::os(errno));
        return -1;
    }
    Identity opened;
    if (identify_open(child, opened) != 0 || !opened.same_file(found) ||
        !opened.same_file_system(top)) {
        // Swapped for something else between the look and the opening.
        failures.add(names, name, changed_meanwhile());
        ::close(child);
        return -1;
    }
    return child;
}

// Empties the directory open as `fd` (which this takes over), depth first, and gives it back
// open, or -1 when it could not be come back to. Only one directory is open at a time, with a
// second for a moment, and nothing recurses, so no depth a tool may build runs out of
// descriptors or stack: the way back up is "..", checked against the identity noted on the way
// down.
int empty_directory(int fd, const Identity& top, std::vector<std::string> names,
                    Failures& failures) {
    struct Level {
        Identity identity;
        std::vector<std::string> pending;  // subdirectories still to empty and remove
    };
    // `names`: the folders from where the failures' paths start down to the current directory.
    std::vector<Level> levels;
    levels.push_back({top, remove_all_but_directories(fd, names, failures)});
    while (true) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            const std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            const int child = enter(fd, name.c_str(), top, names, failures);
            if (child < 0)
                continue;
            Identity opened;
            identify_open(child, opened);
            ::close(fd);
            fd = child;
            names.push_back(name);
            levels.push_back({opened, remove_all_but_directories(fd, names, failures)});
            continue;
        }
        // This directory is as empty as it gets; go up and remove it.
        levels.pop_back();
        if (levels.empty())
            return fd;
        const std::string name = std::move(names.back());
        names.pop_back();
        const int parent = open_directory(fd, "..");
        ::close(fd);
        if (parent < 0) {
            failures.add(names, {}, Error::os(errno));
            return -1;
        }
        Identity parent_identity;
        if (identify_open(parent, parent_identity) != 0 ||
            !parent_identity.same_file(levels.back().identity)) {
            // Moved meanwhile: ".." is no longer the way back.
            failures.add(names, {}, changed_meanwhile());
            ::close(parent);
            return -1;
        }
        fd = parent;
        // Never follows a link, and removes only an empty directory.
        if (const int code = remove_entry(fd, name.c_str(), AT_REMOVEDIR))
            failures.add(names, name.c_str(), Error::os(code));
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

std::string temp_base_variable() {
    return "TMPDIR";
}

Result<void> create_dir_exclusive(const std::filesystem::path& path) {
    if (posix::retry_on_eintr([&] { return ::mkdir(path.c_str(), 0700); }) != 0)
        return Error::last_os();
    return {};
}

bool is_name_clash(const Error& error) {
    return error.os_code() == EEXIST || error.os_code() == EADDRINUSE;
}

bool clash_may_be_refusal(const Error&) {
    return false;
}

bool is_out_of_descriptors(const Error& error) {
    return error.os_code() == EMFILE || error.os_code() == ENFILE;
}

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    const ssize_t got =
        posix::retry_on_eintr([&] { return ::getrandom(&value, sizeof value, GRND_NONBLOCK); });
    if (got == static_cast<ssize_t>(sizeof value))
        return value;
    return std::nullopt;
}

Result<void> remove_tree(const std::filesystem::path& path) {
    const fs::path& tree = path.has_filename() ? path : path.parent_path();
    const fs::path parent_path = tree.parent_path();
    const std::string name = tree.filename().string();
    Failures failures(parent_path);
    // The tree is reached from its parent, which only needs to be searchable, so that the tree
    // itself is looked at like any folder inside it: a mount over the tree is left alone too.
    int parent = AT_FDCWD;
    if (!parent_path.empty()) {
        parent = posix::retry_on_eintr(
            [&] { return ::open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (parent < 0) {
            const int code = errno;
            if (code == ENOENT)
                return {};
            return Error::at_path(parent_path, Error::os(code));
        }
    }
    Identity parent_identity;
    if (const int code = parent == AT_FDCWD ? identify(AT_FDCWD, ".", 0, parent_identity)
                                            : identify_open(parent, parent_identity)) {
        failures.add({}, {}, Error::os(code));
    } else if (const int fd = enter(parent, name.c_str(), parent_identity, {}, failures); fd >= 0) {
        // The parent is let go while the tree is emptied, so that two descriptors do, and found
        // again through "..", as every level is.
        if (parent != AT_FDCWD)
            ::close(parent);
        parent = AT_FDCWD;
        Identity top;
        identify_open(fd, top);
        if (const int emptied = empty_directory(fd, top, {name}, failures); emptied >= 0) {
            parent = open_directory(emptied, "..");
            const int code = parent < 0 ? errno : 0;
            ::close(emptied);
            Identity found;
            if (parent < 0) {
                failures.add({}, {}, Error::os(code));
            } else if (identify_open(parent, found) != 0 || !found.same_file(parent_identity)) {
                failures.add({}, {}, changed_meanwhile());
            } else if (const int removed = remove_entry(parent, name.c_str(), AT_REMOVEDIR)) {
                failures.add({}, name.c_str(), Error::os(removed));
            }
        }
    }
    if (parent >= 0)
        ::close(parent);
    return std::move(failures).result();
}

}  // namespace intake::tempdir::platform
