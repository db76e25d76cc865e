#include "jex/system.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix/eintr.hpp"
#include "base/posix/fd.hpp"

namespace jex::sys {
namespace {

using intake::Error;
using intake::Result;
using intake::posix::Fd;
using intake::posix::retry_on_eintr;

Result<int> open_retrying(const char* path, int flags, mode_t mode = 0) {
    const int fd = retry_on_eintr([&] { return ::open(path, flags | O_CLOEXEC, mode); });
    if (fd < 0)
        return Error::last_os();
    return fd;
}

Result<std::string> read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0)
            return Error::last_os();
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (put < 0)
            return Error::last_os();
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Result<void> fsync_retrying(int fd) {
    if (retry_on_eintr([&] { return ::fsync(fd); }) != 0)
        return Error::last_os();
    return {};
}

}  // namespace

Result<std::string> read_standard_input() {
    return read_to_end(STDIN_FILENO);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto fd = open_retrying(path.c_str(), O_RDONLY);
    if (!fd)
        return fd.error();
    Fd file(fd.value());
    return read_to_end(file.get());
}

Result<std::uint64_t> random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t have = 0;
    while (have < sizeof value) {
        const ssize_t got =
            retry_on_eintr([&] { return ::getrandom(bytes + have, sizeof value - have, 0); });
        if (got < 0)
            return Error::last_os();
        have += static_cast<std::size_t>(got);
    }
    return value;
}

Result<bool> create_directory(const std::filesystem::path& path) {
    if (retry_on_eintr([&] { return ::mkdir(path.c_str(), 0700); }) == 0)
        return true;
    if (errno != EEXIST)
        return Error::last_os();
    struct stat info {};
    if (retry_on_eintr([&] { return ::stat(path.c_str(), &info); }) == 0 && S_ISDIR(info.st_mode))
        return false;
    return Error::os(EEXIST);
}

Result<void> write_new_file_durably(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd)
        return fd.error();
    Fd file(fd.value());
    Result<void> outcome = write_all(file.get(), bytes);
    if (outcome)
        outcome = fsync_retrying(file.get());
    if (outcome && !file.close())
        outcome = Error::last_os();
    if (!outcome)
        remove_file_quietly(path);
    return outcome;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (retry_on_eintr([&] { return ::rename(from.c_str(), to.c_str()); }) != 0)
        return Error::last_os();
    return {};
}

Result<void> sync_directory(const std::filesystem::path& path) {
    auto fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return fd.error();
    Fd directory(fd.value());
    auto synced = fsync_retrying(directory.get());
    // EINVAL: this file system cannot sync a directory; there is nothing more to do.
    if (!synced && synced.error().os_code() != EINVAL)
        return synced;
    if (!directory.close())
        return Error::last_os();
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

}  // namespace jex::sys
