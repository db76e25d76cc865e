#include "base/this_process/broken_pipes.hpp"

#include <windows.h>

namespace intake::this_process {

Result<void> survive_broken_pipes() {
    // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with
    // ERROR_NO_DATA (or ERROR_BROKEN_PIPE), which the writer reports as it should.
    return {};
}

bool standard_output_reader_gone() {
    // The C library turns ERROR_NO_DATA into EINVAL, which would tell the user nothing: a write
    // of no bytes asks the pipe itself. Asked only once a write has failed.
    const HANDLE standard_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (standard_output == nullptr || standard_output == INVALID_HANDLE_VALUE ||
        ::GetFileType(standard_output) != FILE_TYPE_PIPE)
        return false;
    DWORD written = 0;
    if (::WriteFile(standard_output, "", 0, &written, nullptr))
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

}  // namespace intake::this_process
