#include "runner/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace intake::runner {

namespace {

// The C runtime opens the standard streams in text mode, which writes every "\n" as "\r\n":
// the report's own lines and each "\r\n" a tool wrote, which would become "\r\r\n".
Result<void> use_binary_mode(std::FILE* stream, const char* name) {
    const int fd = ::_fileno(stream);
    if (fd < 0)
        return {};  // not connected to anything: nothing is written there
    std::fflush(stream);
    if (::_setmode(fd, _O_BINARY) == -1) {
        return Error::custom(ErrorKind::Other, std::string("could not write ") + name +
                                                   " in binary mode: " + std::strerror(errno));
    }
    return {};
}

}  // namespace

Result<void> write_standard_streams_unchanged() {
    if (auto out = use_binary_mode(stdout, "standard output"); !out)
        return out;
    return use_binary_mode(stderr, "standard error");
}

}  // namespace intake::runner
