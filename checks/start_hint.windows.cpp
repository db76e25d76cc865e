#include "checks/start_hint.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "checks/tool_lookup.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

bool has_extension(const fs::path& file, std::wstring_view wanted) {
    std::wstring extension = file.extension().native();
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return extension == wanted;
}

// The file's first line, enough for a "#!" line.
std::string first_line(const fs::path& file) {
    std::array<char, 256> buffer{};
    std::ifstream in(file, std::ios::binary);
    in.read(buffer.data(), buffer.size());
    const std::string start(buffer.data(), static_cast<std::size_t>(in.gcount()));
    return start.substr(0, start.find_first_of("\r\n"));
}

// The program a "#!" line runs, by the name Windows finds it on PATH: "node" for
// "#!/usr/bin/env node", "sh" for "#!/bin/sh"; empty when the line names none.
std::string interpreter_name(std::string_view line) {
    const auto next_word = [&line] {
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        const std::string_view word = line.substr(0, line.find_first_of(" \t"));
        line.remove_prefix(word.size());
        return word;
    };
    line.remove_prefix(2);
    std::string_view program = next_word();
    program.remove_prefix(program.find_last_of('/') + 1);
    if (program == "env") {
        program = next_word();
        // "env -S node --flag": the program follows the option.
        if (program == "-S")
            program = next_word();
    }
    return std::string(program);
}

}  // namespace

std::string start_hint(std::string_view program, const Error& error,
                       std::string_view wrapper_variable,
                       this_process::DescriptorGate& /*descriptors: handles are not counted*/) {
    const fs::path file = text::path_from_utf8(program);
    std::error_code ignored;
    if (!file.has_parent_path() || !fs::is_regular_file(file, ignored))
        return {};
    const std::string shown = text::debug_quoted(program);
    const std::string set = "set " + std::string(wrapper_variable) + "=";
    // Batch files start through cmd.exe; what it refused says itself why.
    if (has_extension(file, L".cmd") || has_extension(file, L".bat")) {
        if (error.kind() != ErrorKind::InvalidInput)
            return {};
        return "cmd.exe cannot hand that on to " + shown +
               " exactly: name the program it starts in " + tool_variable_name() +
               ", or, for a path under the temporary folder, set TEMP to a folder whose path "
               "holds no '%'";
    }
    // The settings that start each kind of script, split at single spaces into the program and
    // the arguments that come before the script's path.
    if (has_extension(file, L".js"))
        return shown + " is a JavaScript file: " + set + "node";
    if (has_extension(file, L".py"))
        return shown + " is a Python script: " + set + "py (the Python launcher)";
    if (has_extension(file, L".ps1"))
        return shown + " is a PowerShell script: " + set +
               "powershell -NoProfile -ExecutionPolicy Bypass -File";
    if (file.has_extension())
        return {};
    const std::string line = first_line(file);
    if (!line.starts_with("#!"))
        return {};
    // npm installs a tool as a shell script for Git Bash and a batch file beside it for Windows.
    const std::string batch_file = std::string(program) + ".cmd";
    if (fs::is_regular_file(text::path_from_utf8(batch_file), ignored)) {
        return shown +
               " is a shell script, which Windows does not start; the batch file beside "
               "it starts the same: set " +
               tool_variable_name() + "=" + batch_file;
    }
    const std::string interpreter = interpreter_name(line);
    if (interpreter.empty())
        return {};
    return shown + " is a script for " + interpreter +
           ", which Windows does not start by itself: " + set + interpreter;
}

}  // namespace intake::checks
