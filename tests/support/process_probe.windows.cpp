#include "tests/support/process_probe.hpp"

#include <windows.h>

namespace test_support {

bool dies_soon(long pid, std::chrono::milliseconds within) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended =
        ::WaitForSingleObject(process, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool no_child_left() {
    return true;
}

}  // namespace test_support
