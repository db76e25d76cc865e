#include "base/errors/error.hpp"

#include <gtest/gtest.h>

namespace {

using intake::Error;
using intake::ErrorKind;

// The system's own numbers and texts differ by platform: error_test.<platform>.cpp.

TEST(ErrorDebug, EachShapeRendersAsDiagnosed) {
    const std::pair<Error, const char*> cases[] = {
        {Error::from_kind(ErrorKind::NotFound), "Kind(NotFound)"},
        {Error::with_message(ErrorKind::AlreadyExists, "too many temporary files exist"),
         R"(Error { kind: AlreadyExists, message: "too many temporary files exist" })"},
        {Error::custom(ErrorKind::TimedOut, "the run exceeded 60 s and was killed"),
         R"(Custom { kind: TimedOut, error: "the run exceeded 60 s and was killed" })"},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(error.debug(), expected);
}

TEST(ErrorDebug, MessagesAreEscapedNotRaw) {
    EXPECT_EQ(Error::custom(ErrorKind::Other, "line\nbreak \\ \x01").debug(),
              R"(Custom { kind: Other, error: "line\nbreak \\ \u{1}" })");
}

}  // namespace
