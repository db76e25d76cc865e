// What the supervisor finds of a run's leftovers (left_running.linux.c) and how the suite reads
// its reports back (left_running.linux.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "process/left_running.linux.h"
#include "process/left_running.linux.hpp"

namespace intake::process {
namespace {

using namespace std::string_literals;

// What follows a SUPERVISOR_LEFT_RUNNING record, as the supervisor writes it.
std::string report_bytes(supervisor_left_process told, const std::string& program,
                         const std::string& command) {
    // Both lengths are taken from the strings, so callers can leave the last two fields at 0;
    // "/usr/bin/sleep" gives 14.
    told.program_length = static_cast<int32_t>(program.size());
    told.command_length = static_cast<int32_t>(command.size());
    // The struct goes in as its raw bytes, then program and command with no separator, so only the
    // two lengths tell where one ends and the other begins.
    std::string bytes(reinterpret_cast<const char*>(&told), sizeof told);
    return bytes + program + command;
}

TEST(LeftProcessReport, CommandLinesAreShownAsAShellReadsThemBack) {
    struct Case {
        std::string cmdline;  // as /proc/<pid>/cmdline holds it
        std::string shown;
    };
    // The s suffix keeps the NUL bytes inside the literals. "sleep\0" and "100\0" are written
    // apart because "\0100" would be read as the octal escape \010 followed by a 0. Two NULs at
    // the end mean an empty last argument, shown as ''.
    const Case cases[] = {
        {"sleep\0"
         "100\0"s,
         "sleep 100"},
        {"sh\0-c\0echo 'hi' there\0\0"s, "sh -c 'echo '\\''hi'\\'' there' ''"},
        {"a=b\0--x=/tmp/y,z\0"s, "a=b --x=/tmp/y,z"},
        // A process that wrote its title over its words.
        {"nginx: worker process", "'nginx: worker process'"},
        {"", ""},
        {"$HOME\0*\0"s, "'$HOME' '*'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(command_line_text(c.cmdline), c.shown);
    }
}

TEST(LeftProcessReport, WhatTheSupervisorCouldNotSeeIsToldAsSuch) {
    {
        SCOPED_TRACE("everything seen, stdout and stderr held");
        // "sleep\0009\0" is eight bytes: the octal escape \000 takes three digits, so the 9 after
        // it is a character of its own.
        const auto left = left_process_from_report(
            report_bytes({4242, SUPERVISOR_HELD_STDOUT | SUPERVISOR_HELD_STDERR, 0, 0, 0, 0},
                         "/usr/bin/sleep", "sleep\0009\0"s));
        ASSERT_TRUE(left);
        EXPECT_EQ(left->pid, 4242);
        EXPECT_EQ(left->program, "/usr/bin/sleep");
        EXPECT_FALSE(left->program_is_name);
        EXPECT_EQ(left->command_line, "sleep 9");
        EXPECT_FALSE(left->command_line_cut);
        // held is set when the descriptors could be looked at; only then does a false for a stream
        // mean that it is not held.
        ASSERT_TRUE(left->held);
        EXPECT_FALSE(left->held->input);
        EXPECT_TRUE(left->held->output);
        EXPECT_TRUE(left->held->errors);
    }
    {
        SCOPED_TRACE("a process that is not dumpable, its command line cut");
        // EACCES stands in the field for the error met while looking at the descriptors. The
        // command has no NUL at its end, as it was cut in the middle of a word.
        const auto left = left_process_from_report(
            report_bytes({7, 0, EACCES, SUPERVISOR_PROGRAM_IS_NAME | SUPERVISOR_COMMAND_CUT, 0, 0},
                         "daemon", "daemon\0--very-lo"s));
        ASSERT_TRUE(left);
        EXPECT_EQ(left->program, "daemon");
        EXPECT_TRUE(left->program_is_name);
        EXPECT_EQ(left->command_line, "daemon --very-lo");
        EXPECT_TRUE(left->command_line_cut);
        EXPECT_FALSE(left->held);
        // EACCES is 13 on Linux.
        EXPECT_NE(left->held_unseen.find("os error 13"), std::string::npos) << left->held_unseen;
    }
    {
        SCOPED_TRACE("a command line that could not be read");
        const auto left = left_process_from_report(
            report_bytes({8, 0, 0, SUPERVISOR_COMMAND_UNSEEN, 0, 0}, "/bin/x", ""));
        ASSERT_TRUE(left);
        // An unseen command line is an empty optional with a reason beside it, unlike the empty
        // text that an empty cmdline gives.
        EXPECT_FALSE(left->command_line);
        EXPECT_FALSE(left->command_line_unseen.empty());
    }
}

TEST(LeftProcessReport, AReportWhoseLengthsDoNotAddUpIsRefused) {
    std::string bytes = report_bytes({9, 0, 0, 0, 0, 0}, "/bin/x", "x");
    // One byte too few, one too many, and then a report that ends inside the fixed part.
    EXPECT_FALSE(left_process_from_report(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(left_process_from_report(bytes + "y"));
    EXPECT_FALSE(left_process_from_report(bytes.substr(0, 8)));
    // A length of -1 would become a huge count if it were converted to an unsigned size unchecked.
    supervisor_left_process negative{9, 0, 0, 0, -1, 0};
    EXPECT_FALSE(left_process_from_report(
        std::string(reinterpret_cast<const char*>(&negative), sizeof negative)));
}

// Children of this test that pause until killed; each is killed and reaped at the end.
class PausedChildren {
  public:
    // Runs on an early return from a failed ASSERT too. The kill has to come first, since
    // waitpid() would otherwise block on a child that pauses for good.
    ~PausedChildren() {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A child that pauses; with `grandchild`, it first starts one of its own that pauses too
    // and writes its pid into `pipe_write`.
    pid_t start(int pipe_write = -1) {
        // The child and grandchild never return from here: they leave by _exit(), so the copied
        // test program does not go on running tests or exit handlers. A grandchild is not in
        // started_, as this process cannot wait for it; the test kills it by its pid.
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (pipe_write >= 0) {
                const pid_t grandchild = ::fork();
                if (grandchild == 0) {
                    ::pause();
                    ::_exit(0);
                }
                (void)!::write(pipe_write, &grandchild, sizeof grandchild);
            }
            ::pause();
            ::_exit(0);
        }
        started_.push_back(pid);
        return pid;
    }
    // Hands over a child forked elsewhere, to be reaped with the others.
    void track(pid_t pid) { started_.push_back(pid); }

  private:
    std::vector<pid_t> started_;
};

// Asks for membership only, so the order of the list and other children of the test process do not
// matter.
bool listed(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The whole tree is walked, down to a grandchild; the process passed over is not listed but
// what it started is, and one that has exited unreaped is no leftover.
TEST(LeftRunningListing, TheWholeTreeButThePassedOverAndTheExited) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PausedChildren children;
    const pid_t parent = children.start(fds[1]);
    pid_t grandchild = 0;
    // Blocks until the child has written the pid, so the grandchild exists before the tree is
    // walked.
    ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
    ::close(fds[1]);
    const pid_t exited = ::fork();
    if (exited == 0)
        ::_exit(0);
    children.track(exited);
    // Exited, not yet reaped.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its pid still exists during the
    // listing.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(exited), &info, WEXITED | WNOWAIT), 0);

    std::vector<pid_t> out(SUPERVISOR_LEFT_LISTED);
    int count = 0;
    // Starts from this process and passes over parent; out has room for SUPERVISOR_LEFT_LISTED
    // pids, and count tells how many were filled in.
    list_left_running(::getpid(), parent, out.data(), static_cast<int>(out.size()), &count);
    out.resize(static_cast<std::size_t>(count));
    EXPECT_TRUE(listed(out, grandchild));
    EXPECT_FALSE(listed(out, parent));
    EXPECT_FALSE(listed(out, exited));

    // Brings the vector back to full size after the resize above shrank it.
    out.assign(SUPERVISOR_LEFT_LISTED, 0);
    // No child has pid 0, so this time none is passed over.
    list_left_running(::getpid(), 0, out.data(), static_cast<int>(out.size()), &count);
    out.resize(static_cast<std::size_t>(count));
    EXPECT_TRUE(listed(out, parent));
    EXPECT_TRUE(listed(out, grandchild));
    ::kill(grandchild, SIGKILL);
}

// A process holding one of the tool's streams is told by what its descriptor leads to, not by
// its number.
TEST(LeftRunningListing, AProcessHoldingAToolStreamIsToldSo) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    tool_streams streams{};
    struct stat info;
    // Device and inode identify the pipe whatever number a descriptor to it has.
    ASSERT_EQ(::fstat(fds[1], &info), 0);
    // Only index 2, standard error, is known; the zeroed entries for the other two streams must
    // not match anything.
    streams.known[2] = 1;
    streams.device[2] = info.st_dev;
    streams.inode[2] = info.st_ino;
    PausedChildren children;
    // Must be forked while the pipe is open, to inherit it; the closes below affect only this
    // process.
    const pid_t holder = children.start();
    ::close(fds[0]);
    ::close(fds[1]);

    std::vector<char> record(SUPERVISOR_LEFT_RECORD_MAX);
    const int length = describe_left_process(holder, &streams, record.data());
    supervisor_report header;
    // Copied out because a char buffer need not be aligned for the struct.
    std::memcpy(&header, record.data(), sizeof header);
    EXPECT_EQ(header.kind, SUPERVISOR_LEFT_RUNNING);
    // header.value counts the bytes after the header, and is checked here before it is used to
    // slice the record.
    ASSERT_EQ(static_cast<std::size_t>(length),
              sizeof header + static_cast<std::size_t>(header.value));
    const auto left = left_process_from_report(
        std::string_view(record.data() + sizeof header, static_cast<std::size_t>(header.value)));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->pid, holder);
    ASSERT_TRUE(left->held);
    EXPECT_TRUE(left->held->errors);
    EXPECT_FALSE(left->held->input);
    EXPECT_FALSE(left->held->output);
    char self[4096] = {};
    // readlink() adds no NUL; the zeroed buffer and the byte held back end the string.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The holder was forked without an exec, so it still runs this test's own executable.
    EXPECT_EQ(left->program, self);
    ASSERT_TRUE(left->command_line);
    EXPECT_FALSE(left->command_line->empty());
}

}  // namespace
}  // namespace intake::process
