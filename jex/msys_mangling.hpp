#pragma once

// Recognises a body that MSYS path conversion (Git Bash, MSYS2, Cygwin) has rewritten. Those
// shells turn a native program's argument that looks like a POSIX path into a Windows path under
// their installation root, so "/gsd-plan-phase 19" arrives as
// "C:/Program Files/Git/gsd-plan-phase 19". Only arguments are converted; standard input and
// files are not.

#include <optional>
#include <string>
#include <string_view>

namespace jex {

struct MsysMangling {
    // What the argument most likely was before conversion, e.g. "/gsd-plan-phase 19".
    std::string probable_original;
};

// Whether the body starts with a drive, ":/" or ":\", and a known emulation root ("Program
// Files/Git", "msys64", "cygwin", ...: letter case and slash direction free), followed by a
// separator or the end. Ordinary Windows paths, and bodies that mention such a path later on,
// are not flagged.
std::optional<MsysMangling> detect_msys_mangling(std::string_view body);

}  // namespace jex
