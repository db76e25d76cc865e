#pragma once

// What the suite (supervised_tool.linux.cpp) and the per-run supervisor (supervisor_main.linux.cpp)
// agree on. The supervisor is a small static program carried inside the suite and started from
// an in-memory copy of it (supervisor_image.linux.cpp), with:
//
//   fd 0, 1, 2   the tool's standard streams, handed on to the tool and then let go
//   fd 3         orders: a stream socket; a kFinish byte, its end, or the end of the suite itself
//                (seen through a pidfd) means "kill everything and finish"
//   fd 4         reports: a stream socket carrying Report records
//   fd 5         the supervisor's own image, which it closes at once
//   arguments    SUITE-PID FILE ARGV0 ARG...: the suite's process id, the tool's file, then its
//                whole argument list
//   environment  the tool's
//
// Every descriptor from 5 up is closed in the supervisor, and every one from 3 up in the tool.
// Sockets cannot be opened again through /proc/<pid>/fd, so no process of the run comes to hold
// either channel; still, the suite watches the supervisor's own end, never a channel's.

#include <cstdint>

namespace intake::process::supervisor {

inline constexpr int kOrdersFd = 3;
inline constexpr int kReportsFd = 4;
inline constexpr int kImageFd = 5;

// The only order there is.
inline constexpr char kFinish = 'F';

// How long the supervisor goes on killing and reaping once told to finish, in milliseconds;
// whatever is still there then is named in Unkillable reports, and the supervisor ends.
inline constexpr int kKillBoundMs = 2000;

enum class ReportKind : std::int32_t {
    Started = 1,     // value: the tool's process id
    NotStarted = 2,  // value: the errno of the failed start; the supervisor finishes then
    Ended = 3,       // value: the tool's wait status, exactly as waitpid gave it
    Failed = 4,      // value: the errno of a failure of the supervisor's own (it still finishes)
    Unkillable = 5,  // value: a process id still there when the kill bound ran out
};

// Written whole with one write; a reader may still get it in pieces and must join them.
struct Report {
    ReportKind kind;
    std::int32_t value;
};

}  // namespace intake::process::supervisor
