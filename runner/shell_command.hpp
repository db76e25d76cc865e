#pragma once

// A word written so that a POSIX shell reads it back as it is.

#include <string>
#include <string_view>

namespace intake::runner {

// The word in single quotes, a single quote inside written '\''; a word of only safe characters
// (letters, digits and _ - . / : = + , @ %) stays bare.
std::string shell_quoted(std::string_view word);

}  // namespace intake::runner
