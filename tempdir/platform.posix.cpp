#include "tempdir/platform.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace intake::tempdir::platform {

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
    // remove_all removes symbolic links themselves and never follows them.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace intake::tempdir::platform
