// A stand-in for jex whose behaviour each test picks with FAKE_JEX_* variables. Unset, it honours
// the contract: it schedules a body from stdin or a message file and refuses a body that MSYS path
// conversion mangled.
//
//   FAKE_JEX_STDOUT, FAKE_JEX_STDERR  bytes to write instead (\xNN, \n, \r, \\ escapes)
//   FAKE_JEX_EXIT                     exit code to use instead
//   FAKE_JEX_READ_STDIN=0             never read standard input
//   FAKE_JEX_HANG=1                   never exit
//   FAKE_JEX_MESSAGE_FILE_DELAY_MS=N  when given --message-file, wait N ms before answering, so
//                                     that the first check of the table ends last
//   FAKE_JEX_RECORD=DIR               write what it was given into DIR
//   FAKE_JEX_PIDS=DIR                 create DIR/tool-PID for itself (and DIR/descendant-PID
//                                     for the process FAKE_JEX_LINGER starts) before anything else
//   FAKE_JEX_LINGER=1                 start a process that holds stdout and stderr open and
//                                     sleeps until killed
//   FAKE_JEX_LITTER=DIR               leave in its home read-only files and folders, a folder
//                                     without any permission, and links to DIR and into it
//   FAKE_JEX_MOUNT=DIR                bind-mount DIR onto the folder "mounted" in its home (as
//                                     root, with the host's mount command)
//   FAKE_JEX_CALLS=DIR                count its calls in DIR, one file for each way the body came
//                                     (stdin, message-file, positional), holding the count
//   FAKE_JEX_FLAKY=WAY:N,M,...        with FAKE_JEX_CALLS: on the Nth, Mth, ... call with the
//                                     body that way, lose the marker (exit 0, stderr "fake_jex:
//                                     lost the marker on call N"), as a flaky jex does
//   FAKE_JEX_HANG_ON=WAY:N            with FAKE_JEX_CALLS: never exit on the Nth call with the
//                                     body that way

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/fake_jex_io.hpp"
#include "tests/support/file_bytes.hpp"

namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'n') {
            out += '\n';
        } else if (kind == 'r') {
            out += '\r';
        } else if (kind == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += kind;
        }
    }
    return out;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// What a careless or hostile tool may leave behind for the suite to remove.
void litter_home(const fs::path& home, const fs::path& outside) {
    const fs::path read_only = home / "read-only";
    fs::create_directories(read_only / "inner");
    test_support::write_file_bytes(read_only / "inner" / "file", "inner");
    test_support::write_file_bytes(read_only / "file", "kept from writing");
    fs::permissions(read_only / "file", fs::perms::owner_read);
    fs::permissions(read_only / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path sealed = home / "sealed";
    fs::create_directories(sealed / "deeper");
    test_support::write_file_bytes(sealed / "deeper" / "file", "sealed");
    fs::permissions(sealed / "deeper", fs::perms::none);
    fs::permissions(sealed, fs::perms::none);
    fs::create_directory_symlink(outside, home / "link-to-outside");
    for (const auto& entry : fs::directory_iterator(outside)) {
        fs::create_symlink(entry.path(), home / ("link-to-" + entry.path().filename().string()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    fake_jex::use_binary_stdio();
    const std::vector<std::string> args(argv + 1, argv + argc);

    // First, so that a test waiting for these knows the processes exist.
    const std::string pids = env_or("FAKE_JEX_PIDS", "");
    if (env_or("FAKE_JEX_LINGER", "0") == "1") {
        const long descendant = fake_jex::start_lingering_process();
        if (!pids.empty())
            test_support::write_file_bytes(
                fs::path(pids) / ("descendant-" + std::to_string(descendant)), "");
    }
    if (!pids.empty())
        test_support::write_file_bytes(
            fs::path(pids) / ("tool-" + std::to_string(fake_jex::current_pid())), "");

    std::string input;
    if (env_or("FAKE_JEX_READ_STDIN", "1") != "0")
        input = fake_jex::read_stdin();

    std::string message_file;
    std::string body = input;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--message-file" && i + 1 < args.size()) {
            message_file = args[i + 1];
            body = test_support::read_file_bytes(message_file);
        }
        if (args[i] == "--" && i + 1 < args.size())
            body = args[i + 1];
    }

    if (const std::string outside = env_or("FAKE_JEX_LITTER", ""); !outside.empty())
        litter_home(env_or("HOME", "."), outside);
    if (const std::string outside = env_or("FAKE_JEX_MOUNT", ""); !outside.empty()) {
        const fs::path mount_point = fs::path(env_or("HOME", ".")) / "mounted";
        fs::create_directory(mount_point);
        const std::string command = "mount --bind '" + outside + "' '" + mount_point.string() + "'";
        if (std::system(command.c_str()) != 0)
            write_all(stderr, "fake_jex: could not mount\n");
    }

    const std::string record = env_or("FAKE_JEX_RECORD", "");
    if (!record.empty()) {
        std::string joined;
        for (const auto& arg : args)
            joined += arg + '\0';
        test_support::write_file_bytes(fs::path(record) / "args", joined);
        test_support::write_file_bytes(fs::path(record) / "stdin", input);
        test_support::write_file_bytes(fs::path(record) / "env",
                                       env_or("HOME", "<unset>") + '\0' +
                                           env_or("USERPROFILE", "<unset>") + '\0' +
                                           env_or("QOR_HOME", "<unset>"));
        const fs::path home = env_or("HOME", ".");
        test_support::write_file_bytes(
            fs::path(record) / "settings",
            test_support::read_file_bytes(home / ".claude" / "settings.json"));
        test_support::write_file_bytes(
            fs::path(record) / "live",
            test_support::read_file_bytes(home / ".claude" / "LIVE_AGENT_IDS.json"));
        std::string entries;
        for (const auto& entry : fs::directory_iterator(home)) {
            entries += entry.path().filename().string() + '\n';
        }
        test_support::write_file_bytes(fs::path(record) / "home-entries", entries);
        test_support::write_file_bytes(fs::path(record) / "qor-empty",
                                       fs::is_empty(env_or("QOR_HOME", ".")) ? "yes" : "no");
        if (!message_file.empty())
            test_support::write_file_bytes(fs::path(record) / "message",
                                           test_support::read_file_bytes(message_file));
    }

    if (!message_file.empty()) {
        const auto delay =
            std::strtoul(env_or("FAKE_JEX_MESSAGE_FILE_DELAY_MS", "0").c_str(), nullptr, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }

    const std::string way = !message_file.empty() ? "message-file"
                            : std::find(args.begin(), args.end(), "--") != args.end() ? "positional"
                                                                                      : "stdin";
    if (const std::string calls = env_or("FAKE_JEX_CALLS", ""); !calls.empty()) {
        // One run at a time per way: the suite's rounds follow one another.
        const fs::path counter = fs::path(calls) / way;
        const std::string before =
            fs::exists(counter) ? test_support::read_file_bytes(counter) : std::string("0");
        const unsigned long call = std::stoul(before) + 1;
        test_support::write_file_bytes(counter, std::to_string(call));
        if (env_or("FAKE_JEX_HANG_ON", "") == way + ":" + std::to_string(call)) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        const std::string flaky = env_or("FAKE_JEX_FLAKY", "");
        if (flaky.starts_with(way + ":")) {
            std::istringstream numbers(flaky.substr(way.size() + 1));
            for (std::string number; std::getline(numbers, number, ',');) {
                if (std::stoul(number) == call) {
                    write_all(stderr, "fake_jex: lost the marker on call " + number + "\n");
                    return 0;
                }
            }
        }
    }

    const bool mangled = body.rfind("C:/Program Files/Git/", 0) == 0;
    std::string err = mangled ? "NEW-ALARM-INVALID: MSYS-mangled body\n"
                              : "NEW-ALARM-SCHEDULED id=fake due=+1h\n";
    int code = mangled ? 2 : 0;
    if (const char* value = std::getenv("FAKE_JEX_STDERR"))
        err = unescape(value);
    // Unsigned: on Windows exit codes have 32 bits, and a crash gives 3221225477 (0xC0000005).
    if (const char* value = std::getenv("FAKE_JEX_EXIT"))
        code = static_cast<int>(std::strtoul(value, nullptr, 10));
    if (const char* value = std::getenv("FAKE_JEX_STDOUT"))
        write_all(stdout, unescape(value));
    write_all(stderr, err);

    if (env_or("FAKE_JEX_HANG", "0") == "1") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return code;
}
