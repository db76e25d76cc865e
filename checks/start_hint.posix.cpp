#include "checks/start_hint.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

// The start of the file, enough for an interpreter line.
std::string first_bytes(const fs::path& file, this_process::DescriptorGate& descriptors) {
    // Read while the other checks' runs may be short of descriptors.
    const this_process::DescriptorUse use(descriptors);
    std::array<char, 256> buffer{};
    std::ifstream in(file, std::ios::binary);
    in.read(buffer.data(), buffer.size());
    return std::string(buffer.data(), static_cast<std::size_t>(in.gcount()));
}

// The interpreter a "#!" line names: the first word after "#!", up to a space, a tab or '\n'
// (a '\r' stays part of it, as the system reads it).
std::string interpreter_of(std::string_view start) {
    std::string_view line = start.substr(2, start.find('\n') - 2);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return std::string(line.substr(0, line.find_first_of(" \t")));
}

bool is_binary_program(std::string_view start) {
    return start.starts_with(
               "\x7f"
               "ELF") ||
           start.starts_with("MZ");
}

bool has_execute_permission(const fs::path& file) {
    std::error_code error;
    const fs::perms perms = fs::status(file, error).permissions();
    return !error && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                               fs::perms::others_exec)) != fs::perms::none;
}

// Whether a line of the file's start begins with one of `openings`, blank lines and leading
// blanks passed over.
bool some_line_opens_with(std::string_view start,
                          std::initializer_list<std::string_view> openings) {
    while (!start.empty()) {
        const auto end = start.find('\n');
        std::string_view line = start.substr(0, end);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        for (const std::string_view opening : openings) {
            if (line.starts_with(opening))
                return true;
        }
        if (end == std::string_view::npos)
            break;
        start.remove_prefix(end + 1);
    }
    return false;
}

bool has_extension(const fs::path& file, std::initializer_list<std::string_view> extensions) {
    const std::string extension = file.extension().string();
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The interpreter a script without a #! line is most likely written for, by its name or, when
// the name does not say, by how its lines open.
std::string_view interpreter_for(const fs::path& file, std::string_view start) {
    if (has_extension(file, {".js", ".mjs", ".cjs"}))
        return "node";
    if (has_extension(file, {".py"}))
        return "python3";
    if (has_extension(file, {".sh"}))
        return "sh";
    if (start.find("require(") != std::string_view::npos ||
        start.find("console.") != std::string_view::npos ||
        start.find("module.exports") != std::string_view::npos ||
        some_line_opens_with(
            start, {"'use strict'", "\"use strict\"", "const ", "let ", "var ", "function ",
                    "async function ", "import {", "import * ", "export ", "//", "/*"}))
        return "node";
    if (some_line_opens_with(start, {"def ", "from ", "print(", "if __name__"}) ||
        (some_line_opens_with(start, {"import "}) &&
         start.find_first_of("'\"{;") == std::string_view::npos))
        return "python3";
    return "sh";
}

// The #! line that starts a script for `interpreter`.
std::string interpreter_line(std::string_view interpreter) {
    return interpreter == "sh" ? "#!/bin/sh" : "#!/usr/bin/env " + std::string(interpreter);
}

}  // namespace

std::string start_hint(std::string_view program, const Error& error,
                       std::string_view wrapper_variable,
                       this_process::DescriptorGate& descriptors) {
    const fs::path file = text::path_from_utf8(program);
    std::error_code ignored;
    if (!file.has_parent_path() || !fs::is_regular_file(file, ignored))
        return {};
    // The file to edit is the one behind a link: named by its own path, the link beside it.
    std::string shown = text::debug_quoted(program);
    fs::path target = file;
    if (fs::is_symlink(file, ignored)) {
        if (fs::path resolved = fs::canonical(file, ignored); !ignored) {
            target = std::move(resolved);
            shown =
                text::debug_quoted(text::path_to_utf8(target)) + " (behind the link " + shown + ")";
        }
    }
    // The system refuses a file without execute permission before it looks inside.
    if (error.kind() == ErrorKind::PermissionDenied && !has_execute_permission(target))
        return shown + " is not executable: give it execute permission (chmod +x)";
    const std::string start = first_bytes(target, descriptors);
    if (start.starts_with("#!")) {
        const std::string interpreter = interpreter_of(start);
        if (interpreter.ends_with('\r')) {
            return "the #! line of " + shown + " names the interpreter " +
                   text::debug_quoted(interpreter) +
                   ", which ends in \\r: the file has CRLF line ends; give it LF line ends";
        }
        if (!interpreter.empty() && !fs::exists(text::path_from_utf8(interpreter), ignored)) {
            return "the #! line of " + shown + " names the interpreter " +
                   text::debug_quoted(interpreter) + ", which does not exist";
        }
    } else if (start.starts_with("\xEF\xBB\xBF#!")) {
        return shown +
               " starts with a byte order mark before its #! line, which the system "
               "then does not see: save it as UTF-8 without a byte order mark";
    } else if (!is_binary_program(start)) {
        const std::string_view interpreter = interpreter_for(target, start);
        return shown + " has no #! line: make " + interpreter_line(interpreter) +
               " its first line, or run it under its interpreter with " +
               std::string(wrapper_variable) + "=" + std::string(interpreter);
    }
    return {};
}

}  // namespace intake::checks
