#pragma once

// The platform half of Error: what a system error number means. One implementation per
// platform (os_error.posix.cpp, os_error.windows.cpp).

#include <string>

#include "base/errors/error.hpp"

namespace intake::os_error {

ErrorKind kind_of(int code);
// The system's own text for the number, without a trailing line end.
std::string message_of(int code);
// errno on POSIX, GetLastError() on Windows.
int last_code();

}  // namespace intake::os_error
