#include "base/errors/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using intake::Error;
using intake::ErrorKind;

TEST(ErrorDebugPosix, SystemErrorsRenderWithNumberKindAndText) {
    const std::pair<Error, const char*> cases[] = {
        {Error::os(ENOENT),
         R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
        {Error::os(EACCES),
         R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
        {Error::os(EEXIST), R"(Os { code: 17, kind: AlreadyExists, message: "File exists" })"},
        {Error::with_path("/tmp/a \"b\"", Error::os(ENOTDIR)),
         R"(Custom { kind: NotADirectory, error: PathError { path: "/tmp/a \"b\"", err: Os { code: 20, kind: NotADirectory, message: "Not a directory" } } })"},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(error.debug(), expected);
}

TEST(ErrorKindsPosix, SystemNumbersMapToTheUsualKinds) {
    const std::pair<int, ErrorKind> cases[] = {
        {ENOENT, ErrorKind::NotFound},        {EACCES, ErrorKind::PermissionDenied},
        {EPERM, ErrorKind::PermissionDenied}, {EEXIST, ErrorKind::AlreadyExists},
        {EPIPE, ErrorKind::BrokenPipe},       {ETIMEDOUT, ErrorKind::TimedOut},
        {EINTR, ErrorKind::Interrupted},      {ENOTDIR, ErrorKind::NotADirectory},
        {EAGAIN, ErrorKind::WouldBlock},      {EINVAL, ErrorKind::InvalidInput},
        {9999, ErrorKind::Uncategorized},
    };
    for (const auto& [code, kind] : cases) {
        EXPECT_EQ(Error::os(code).kind(), kind) << code;
        EXPECT_EQ(Error::os(code).os_code(), code);
    }
    EXPECT_EQ(Error::os(9999).debug(),
              R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })");
}

TEST(ErrorDisplayPosix, ShortFormNamesTheSystemNumber) {
    EXPECT_EQ(Error::os(ENOENT).display(), "No such file or directory (os error 2)");
}

}  // namespace
