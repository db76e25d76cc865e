#include "tests/support/scoped_variable.hpp"

#include <windows.h>

#include "base/text/utf16.hpp"

namespace test_support {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = intake::text::utf8_to_wide(name);
    if (value) {
        ::SetEnvironmentVariableW(wide_name.c_str(), intake::text::utf8_to_wide(*value).c_str());
    } else {
        ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    }
}

std::optional<std::string> get_variable(const std::string& name) {
    const std::wstring wide_name = intake::text::utf8_to_wide(name);
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed));
    return intake::text::wide_to_utf8(value);
}

}  // namespace test_support
