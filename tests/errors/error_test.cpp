#include "errors/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using intake::Error;
using intake::ErrorKind;

TEST(ErrorDebug, EachShapeRendersAsDiagnosed) {
    const std::pair<Error, const char*> cases[] = {
        {Error::os(ENOENT),
         R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
        {Error::os(EACCES),
         R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
        {Error::os(EEXIST), R"(Os { code: 17, kind: AlreadyExists, message: "File exists" })"},
        {Error::from_kind(ErrorKind::NotFound), "Kind(NotFound)"},
        {Error::with_message(ErrorKind::AlreadyExists, "too many temporary files exist"),
         R"(Error { kind: AlreadyExists, message: "too many temporary files exist" })"},
        {Error::custom(ErrorKind::TimedOut, "the run exceeded 60 s and was killed"),
         R"(Custom { kind: TimedOut, error: "the run exceeded 60 s and was killed" })"},
        {Error::wrap(ErrorKind::Other, Error::from_kind(ErrorKind::BrokenPipe)),
         "Custom { kind: Other, error: Kind(BrokenPipe) }"},
        {Error::with_path("/tmp/a \"b\"", Error::os(ENOTDIR)),
         R"(Custom { kind: NotADirectory, error: PathError { path: "/tmp/a \"b\"", err: Os { code: 20, kind: NotADirectory, message: "Not a directory" } } })"},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(error.debug(), expected);
}

TEST(ErrorDebug, MessagesAreEscapedNotRaw) {
    EXPECT_EQ(Error::custom(ErrorKind::Other, "line\nbreak \\ \x01").debug(),
              R"(Custom { kind: Other, error: "line\nbreak \\ \u{1}" })");
}

TEST(ErrorKinds, SystemNumbersMapToTheUsualKinds) {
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

TEST(ErrorDisplay, ShortFormNamesTheSystemNumber) {
    EXPECT_EQ(Error::os(ENOENT).display(), "No such file or directory (os error 2)");
}

}  // namespace
