#include "files/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/posix/eintr.hpp"
#include "base/posix/fd.hpp"

namespace intake::files {
namespace {

Error path_error(const std::filesystem::path& path, int code) {
    return Error::at_path(path, Error::os(code));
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

namespace {

// Opens the path with `flags` and writes all the bytes into it.
Result<void> open_and_write(const std::filesystem::path& path, int flags, std::string_view bytes) {
    posix::Fd fd(posix::retry_on_eintr(
        [&] { return ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666); }));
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

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, O_CREAT | O_TRUNC, bytes);
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, O_CREAT | O_EXCL, bytes);
}

Result<void> write_into_existing(const std::filesystem::path& path, std::string_view bytes) {
    return open_and_write(path, 0, bytes);
}

Result<StandardStream> standard_stream_at(const std::filesystem::path& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return path_error(path, errno);
    for (const auto& [fd, stream] : {std::pair{STDOUT_FILENO, StandardStream::Output},
                                     std::pair{STDERR_FILENO, StandardStream::Error}}) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
            return stream;
    }
    return StandardStream::None;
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
