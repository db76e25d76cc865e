#include "files/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/eintr.hpp"
#include "posix/fd.hpp"

namespace intake::files {
namespace {

Error path_error(const std::filesystem::path& path, int code) {
    return Error::with_path(path, Error::os(code));
}

}  // namespace

Result<EntryType> entry_type(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return EntryType::Missing;
        return path_error(path, errno);
    }
    if (S_ISREG(info.st_mode))
        return EntryType::RegularFile;
    if (S_ISDIR(info.st_mode))
        return EntryType::Directory;
    return EntryType::Other;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    posix::Fd fd(posix::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!fd.is_open())
        return path_error(path, errno);

    while (!bytes.empty()) {
        const ssize_t written =
            posix::retry_on_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
        if (written < 0)
            return path_error(path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!fd.close())
        return path_error(path, errno);
    return {};
}

Result<void> create_dir(const std::filesystem::path& path) {
    if (posix::retry_on_eintr([&] { return ::mkdir(path.c_str(), 0777); }) == 0)
        return {};
    const int code = errno;
    if (code == EEXIST) {
        auto type = entry_type(path);
        if (type && type.value() == EntryType::Directory)
            return {};
    }
    return path_error(path, code);
}

}  // namespace intake::files
