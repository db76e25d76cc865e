#ifndef INTAKE_PROCESS_SUPERVISOR_PROTOCOL_LINUX_H
#define INTAKE_PROCESS_SUPERVISOR_PROTOCOL_LINUX_H

/* What the suite (supervised_tool.linux.cpp) and the per-run supervisor (supervisor.linux.c)
 * agree on. Plain C, as the supervisor is a C program; the suite includes it too. The supervisor
 * is a small static program carried inside the suite and started from an in-memory copy of it
 * (supervisor_image.linux.cpp), with:
 *
 *   fd 0, 1, 2   the tool's standard streams, handed on to the tool and then let go
 *   fd 3         the channel: a stream socket both ways. The suite sends orders on it: a
 *                SUPERVISOR_FINISH byte, the end of its sending side, or the end of the suite
 *                itself (seen through a pidfd) means "kill everything and finish". The
 *                supervisor sends supervisor_report records on it.
 *   fd 4         the supervisor's own image, which it closes at once
 *   arguments    SUITE-PID CONFINE-TO FILE ARGV0 ARG...: the suite's process id, the folder
 *                the tool is confined to (confine.linux.h; empty: the tool is not confined),
 *                the tool's file, then its whole argument list
 *   environment  the tool's
 *
 * Every descriptor from 4 up is closed in the supervisor, and every one from 3 up in the tool.
 * A socket cannot be opened again through /proc/<pid>/fd, so no process of the run comes to hold
 * the channel; still, the suite watches the supervisor's own end, never the channel's. */

#include <stdint.h>

enum supervisor_fd {
    SUPERVISOR_CHANNEL_FD = 3,
    SUPERVISOR_IMAGE_FD = 4,
};

/* Where the arguments above stand in the supervisor's argv. */
enum supervisor_argument {
    SUPERVISOR_ARG_SUITE_PID = 1,
    SUPERVISOR_ARG_CONFINE_TO = 2,
    SUPERVISOR_ARG_FILE = 3,
};

enum {
    /* The only order there is. */
    SUPERVISOR_FINISH = 'F',
    /* How long the supervisor goes on killing and reaping once told to finish, in milliseconds;
     * whatever is still there then is named in SUPERVISOR_UNKILLABLE reports, and it ends. */
    SUPERVISOR_KILL_BOUND_MS = 2000,
};

enum supervisor_report_kind {
    SUPERVISOR_STARTED = 1,     /* value: the tool's process id */
    SUPERVISOR_NOT_STARTED = 2, /* value: the errno of the failed start; the supervisor finishes */
    SUPERVISOR_ENDED = 3,       /* value: the tool's wait status, exactly as waitpid gave it */
    SUPERVISOR_FAILED = 4,      /* value: the errno of a failure of its own (it still finishes) */
    SUPERVISOR_UNKILLABLE = 5,  /* value: a process id still there when the kill bound ran out */
    /* value: the errno of a confinement that failed (confine.linux.h); NOT_STARTED follows */
    SUPERVISOR_NOT_CONFINED = 6,
};

/* Written whole with one write; a reader may still get it in pieces and must join them. Both
 * fields are fixed-width, so that the two compilers lay it out alike. */
struct supervisor_report {
    int32_t kind; /* an enum supervisor_report_kind */
    int32_t value;
};

#endif
