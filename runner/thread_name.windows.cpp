#include "runner/thread_name.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "text/utf16.hpp"

namespace intake::runner {

namespace {

// The system keeps the name in a UNICODE_STRING, whose length is a 16-bit count of bytes: at
// most 32766 UTF-16 code units. No UTF-8 text has more code units than bytes, so cutting the
// UTF-8 to that many bytes always fits.
constexpr std::size_t kNameLimit = 32766;

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Thread descriptions came with Windows 10 1607; on older systems kernel32 lacks them, so they
// are looked up rather than linked.
struct DescriptionFunctions {
    SetDescription set = nullptr;
    GetDescription get = nullptr;
};

template <class Function>
Function look_up(HMODULE module, const char* name) {
    const FARPROC found = ::GetProcAddress(module, name);
    // Through the generic function pointer type, which GCC accepts any function pointer from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

const DescriptionFunctions& description_functions() {
    static const DescriptionFunctions functions = [] {
        DescriptionFunctions found;
        if (const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
            found.set = look_up<SetDescription>(kernel32, "SetThreadDescription");
            found.get = look_up<GetDescription>(kernel32, "GetThreadDescription");
        }
        return found;
    }();
    return functions;
}

Error from_hresult(HRESULT result) {
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return Error::os(HRESULT_CODE(result));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return Error::custom(ErrorKind::Other, std::string("the system answered HRESULT ") + text);
}

}  // namespace

std::size_t thread_name_limit() {
    return kNameLimit;
}

Result<void> set_current_thread_name(std::string_view name) {
    const SetDescription set = description_functions().set;
    // Naming is a help for debuggers only; without the function there is nothing to do.
    if (set == nullptr)
        return {};
    const std::string cut = name_within_limit(name, kNameLimit);
    const HRESULT result = set(::GetCurrentThread(), text::utf8_to_wide(cut).c_str());
    if (FAILED(result))
        return from_hresult(result);
    return {};
}

Result<std::string> current_thread_name() {
    const GetDescription get = description_functions().get;
    if (get == nullptr) {
        return Error::with_message(ErrorKind::Unsupported,
                                   "this version of Windows keeps no thread names");
    }
    PWSTR description = nullptr;
    const HRESULT result = get(::GetCurrentThread(), &description);
    if (FAILED(result))
        return from_hresult(result);
    std::string name = text::wide_to_utf8(description);
    ::LocalFree(description);
    return name;
}

}  // namespace intake::runner
