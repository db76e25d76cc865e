#include "jex/msys_mangling.hpp"

#include <array>

namespace jex {
namespace {

// Where the common POSIX emulations install themselves, relative to a drive's root. "/" in a
// root stands for either separator.
constexpr std::array<std::string_view, 8> kEmulationRoots = {
    "Program Files/Git",
    "Program Files (x86)/Git",
    "msys64",
    "msys32",
    "msys2",
    "cygwin64",
    "cygwin",
    "Git",
};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` starts with `root`, ignoring ASCII letter case and slash direction.
bool starts_with_root(std::string_view text, std::string_view root) {
    if (text.size() < root.size())
        return false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        const bool same = is_separator(root[i]) ? is_separator(text[i])
                                                : ascii_lower(text[i]) == ascii_lower(root[i]);
        if (!same)
            return false;
    }
    return true;
}

}  // namespace

std::optional<MsysMangling> detect_msys_mangling(std::string_view body) {
    if (body.size() < 3 || !is_ascii_letter(body[0]) || body[1] != ':' || !is_separator(body[2])) {
        return std::nullopt;
    }
    const std::string_view after_drive = body.substr(3);
    for (const std::string_view root : kEmulationRoots) {
        if (!starts_with_root(after_drive, root))
            continue;
        std::string_view rest = after_drive.substr(root.size());
        // "C:/Program Files/GitHub" is another directory, not the emulation root.
        if (!rest.empty() && !is_separator(rest.front()))
            continue;
        if (!rest.empty())
            rest.remove_prefix(1);
        // Built by appending: GCC 12 at -O3 wrongly flags "/" + std::string(rest) (-Wrestrict).
        std::string original(1, '/');
        original += rest;
        return MsysMangling{std::move(original)};
    }
    return std::nullopt;
}

}  // namespace jex
