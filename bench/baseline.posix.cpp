#include "bench/baseline.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace intake::bench {
namespace {

namespace fs = std::filesystem;

struct Job {
    const char* name;
    std::vector<std::string> arguments;  // after the program; "{msg}" stands for msg.txt's path
    std::string_view stdin_bytes;
    bool expect_success;
};

const Job kJobs[3] = {
    {"message_file_body_accepted",
     {"new-alarm", "test-id", "+1h", "--message-file", "{msg}"},
     "",
     true},
    {"positional_mangled_body_rejected",
     {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"},
     "",
     false},
    {"stdin_body_accepted", {"new-alarm", "test-id", "+1h"}, "stdin reminder body", true},
};

[[noreturn]] void fail(const Job& job, const std::string& what, int error) {
    std::string text = std::string(job.name) + ": " + what;
    if (error != 0)
        text += ": " + std::string(std::strerror(error));
    throw std::runtime_error(text);
}

void write_file(const Job& job, const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(job, "create " + path.string(), errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            const int error = errno;
            ::close(fd);
            fail(job, "write " + path.string(), error);
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

void make_dir(const Job& job, const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0)
        fail(job, "create " + path.string(), errno);
}

// Removes the home however the job ends.
struct Home {
    fs::path path;
    ~Home() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void run_job(const BaselineSetup& setup, const Job& job) {
    std::string pattern = (setup.temp_base / ".benchXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail(job, "create a directory from " + pattern, errno);
    const Home home{pattern};
    make_dir(job, home.path / ".claude");
    write_file(job, home.path / ".claude" / "settings.json", setup.settings_json);
    write_file(job, home.path / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
    make_dir(job, home.path / "qor");
    const fs::path message_file = home.path / "msg.txt";
    std::vector<std::string> arguments{setup.jex};
    for (const std::string& argument : job.arguments) {
        if (argument == "{msg}") {
            write_file(job, message_file, "reminder from file\n");
            arguments.push_back(message_file.string());
        } else {
            arguments.push_back(argument);
        }
    }

    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string home_entry = "HOME=" + home.path.string();
    std::string profile_entry = "USERPROFILE=" + home.path.string();
    std::string store_entry = "QOR_HOME=" + (home.path / "qor").string();
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("USERPROFILE=") &&
            !text.starts_with("QOR_HOME="))
            envp.push_back(*entry);
    }
    envp.push_back(home_entry.data());
    envp.push_back(profile_entry.data());
    envp.push_back(store_entry.data());
    envp.push_back(nullptr);

    // Close-on-exec, so that a child started meanwhile by another thread holds none of them and
    // every stream ends when its own child's end closes.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        fail(job, "create pipes", errno);
    // The body is far smaller than a pipe's buffer: written whole before the start, so no write
    // can ever meet a reader that has gone.
    if (!job.stdin_bytes.empty() &&
        ::write(in[1], job.stdin_bytes.data(), job.stdin_bytes.size()) !=
            static_cast<ssize_t>(job.stdin_bytes.size()))
        fail(job, "write standard input", errno);
    ::close(in[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, setup.jex.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        fail(job, "start " + setup.jex, spawned);
    }

    std::string collected[2];
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(job, "poll", errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                collected[i].append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno != EINTR) {
                fail(job, "read from jex", errno);
            } else if (got == 0) {
                ::close(streams[i].fd);
                // A negative descriptor is left out of the next poll.
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail(job, "wait for jex", errno);
    }

    const std::string& stderr_text = collected[1];
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool judged =
        job.expect_success
            ? succeeded && stderr_text.find("NEW-ALARM-SCHEDULED") != std::string::npos
            : !succeeded && (stderr_text.find("MSYS-mangled") != std::string::npos ||
                             stderr_text.find("NEW-ALARM-INVALID") != std::string::npos);
    if (!judged)
        fail(job,
             "unexpected outcome, status " + std::to_string(status) + ", stderr " + stderr_text, 0);
}

}  // namespace

void run_baseline_round(const BaselineSetup& setup, unsigned threads) {
    if (threads <= 1) {
        for (const Job& job : kJobs)
            run_job(setup, job);
        return;
    }
    std::exception_ptr failures[3];
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&, i] {
            try {
                run_job(setup, kJobs[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

std::filesystem::path default_temp_base() {
    const char* value = std::getenv("TMPDIR");
    if (value != nullptr && *value != '\0')
        return value;
    return "/tmp";
}

}  // namespace intake::bench
