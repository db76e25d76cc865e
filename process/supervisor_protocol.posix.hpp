#pragma once

// What the suite and intake-supervise, the per-run supervisor (supervise_main.posix.cpp), agree
// on. The supervisor is started with:
//
//   fd 0, 1, 2   the tool's standard streams, handed on to the tool and then let go
//   fd 3         orders: the read end of a pipe the suite never writes into; its end (the suite
//                closed its side, or the suite died) means "kill everything and finish"
//   fd 4         reports: the write end of a pipe carrying Report records; its end means the
//                supervisor has finished and every process of the run is gone
//   arguments    FILE ARGV0 ARG...: the tool's file, then its whole argument list
//   environment  the tool's
//
// Every descriptor from 5 up is closed in the supervisor, and every one from 3 up in the tool.

#include <cstdint>

namespace intake::process::supervisor {

inline constexpr int kOrdersFd = 3;
inline constexpr int kReportsFd = 4;
inline constexpr int kFirstFreeFd = 5;

enum class ReportKind : std::int32_t {
    Started = 1,     // value: the tool's process id
    NotStarted = 2,  // value: the errno of the failed start; the supervisor finishes then
    Ended = 3,       // value: the tool's wait status, exactly as waitpid gave it
    Failed = 4,      // value: the errno of a failure of the supervisor's own (it still finishes)
};

// Written whole with one write (far below PIPE_BUF), so a record never arrives torn apart by
// another writer; there is only one, but a reader may still get it in pieces and must join them.
struct Report {
    ReportKind kind;
    std::int32_t value;
};

}  // namespace intake::process::supervisor
