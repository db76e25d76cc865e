#include "tests/runner/thread_name.hpp"

#include <windows.h>

#include "base/text/utf16.hpp"

namespace intake::runner::testing {

Result<std::string> current_thread_name() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel32 != nullptr ? ::GetProcAddress(kernel32, "GetThreadDescription") : nullptr;
    if (found == nullptr) {
        return Error::with_message(ErrorKind::Unsupported,
                                   "this version of Windows keeps no thread names");
    }
    // Through the generic function pointer type, which GCC accepts any function pointer from.
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(found));
    PWSTR description = nullptr;
    const HRESULT result = get(::GetCurrentThread(), &description);
    if (FAILED(result)) {
        return Error::custom(ErrorKind::Other, "GetThreadDescription answered HRESULT " +
                                                   std::to_string(static_cast<long>(result)));
    }
    std::string name = text::wide_to_utf8(description);
    ::LocalFree(description);
    return name;
}

}  // namespace intake::runner::testing
