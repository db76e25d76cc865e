#include "base/errors/error.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/windows.hpp"

namespace {

using intake::Error;
using intake::ErrorKind;
using intake::test::system_text;

TEST(ErrorDebugWindows, SystemErrorsRenderWithNumberKindAndText) {
    struct Case {
        DWORD code;
        const char* kind;
        const char* windows_text;
        const char* wine_text;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "NotFound", "The system cannot find the file specified.",
         "File not found."},
        {ERROR_PATH_NOT_FOUND, "NotFound", "The system cannot find the path specified.",
         "Path not found."},
        {ERROR_ACCESS_DENIED, "PermissionDenied", "Access is denied.", "Access denied."},
        {ERROR_ALREADY_EXISTS, "AlreadyExists",
         "Cannot create a file when that file already exists.", "File already exists."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Error::os(static_cast<int>(c.code)).debug(),
                  "Os { code: " + std::to_string(c.code) + ", kind: " + c.kind + ", message: \"" +
                      system_text(c.windows_text, c.wine_text) + "\" }");
    }
}

TEST(ErrorDebugWindows, APathErrorShowsBackslashesEscaped) {
    EXPECT_EQ(
        Error::with_path(L"C:\\Temp\\a \"b\"", Error::os(ERROR_DIRECTORY)).debug(),
        std::string(
            R"(Custom { kind: NotADirectory, error: PathError { path: "C:\\Temp\\a \"b\"", err: Os { code: 267, kind: NotADirectory, message: ")") +
            system_text("The directory name is invalid.", "Directory name invalid.") + "\" } } }");
}

TEST(ErrorKindsWindows, SystemNumbersMapToTheUsualKinds) {
    const std::pair<DWORD, ErrorKind> cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_ACCESS_DENIED, ErrorKind::PermissionDenied},
        {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
        {ERROR_FILE_EXISTS, ErrorKind::AlreadyExists},
        {ERROR_BROKEN_PIPE, ErrorKind::BrokenPipe},
        {ERROR_NO_DATA, ErrorKind::BrokenPipe},
        {ERROR_DIRECTORY, ErrorKind::NotADirectory},
        {ERROR_DIR_NOT_EMPTY, ErrorKind::DirectoryNotEmpty},
        {ERROR_INVALID_PARAMETER, ErrorKind::InvalidInput},
        {ERROR_NOT_ENOUGH_MEMORY, ErrorKind::OutOfMemory},
        {ERROR_OUTOFMEMORY, ErrorKind::OutOfMemory},
        {WAIT_TIMEOUT, ErrorKind::TimedOut},
        {ERROR_TIMEOUT, ErrorKind::TimedOut},
        {ERROR_INVALID_NAME, ErrorKind::InvalidFilename},
        {ERROR_FILENAME_EXCED_RANGE, ErrorKind::InvalidFilename},
        {ERROR_DISK_FULL, ErrorKind::StorageFull},
        {ERROR_SHARING_VIOLATION, ErrorKind::ResourceBusy},
        {ERROR_LOCK_VIOLATION, ErrorKind::ResourceBusy},
        {ERROR_NOT_SAME_DEVICE, ErrorKind::CrossesDevices},
        {ERROR_CALL_NOT_IMPLEMENTED, ErrorKind::Unsupported},
        {ERROR_BAD_EXE_FORMAT, ErrorKind::Uncategorized},
    };
    for (const auto& [code, kind] : cases) {
        const Error error = Error::os(static_cast<int>(code));
        EXPECT_EQ(error.kind(), kind) << code;
        EXPECT_EQ(error.os_code(), static_cast<int>(code));
    }
}

TEST(ErrorKindsWindows, TextsEndInTheSentenceNotInALineEnd) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_DIR_NOT_EMPTY}) {
        const std::string debug = Error::os(static_cast<int>(code)).debug();
        EXPECT_NE(debug.find(".\" }"), std::string::npos) << debug;
        EXPECT_EQ(debug.find("\\r"), std::string::npos) << debug;
        EXPECT_EQ(debug.find("\\n"), std::string::npos) << debug;
    }
}

TEST(ErrorKindsWindows, ANumberWithoutSystemTextSaysSo) {
    // Bit 29 marks an application's own numbers, which the system never describes.
    const int code = 0x20000001;
    EXPECT_EQ(Error::os(code).debug(),
              R"(Os { code: 536870913, kind: Uncategorized, message: "Unknown error 536870913" })");
}

TEST(ErrorKindsWindows, LastErrorIsTheThreadsGetLastError) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    const Error error = Error::last_os();
    EXPECT_EQ(error.os_code(), static_cast<int>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(error.kind(), ErrorKind::ResourceBusy);
}

TEST(ErrorDisplayWindows, ShortFormNamesTheSystemNumber) {
    EXPECT_EQ(
        Error::os(ERROR_FILE_NOT_FOUND).display(),
        std::string(system_text("The system cannot find the file specified.", "File not found.")) +
            " (os error 2)");
}

}  // namespace
