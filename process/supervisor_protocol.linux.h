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
 *                supervisor sends supervisor_report records on it; before it kills, one
 *                SUPERVISOR_LEFT_RUNNING record for each of the first SUPERVISOR_LEFT_NAMED
 *                processes still in the run's tree, and a SUPERVISOR_MORE_LEFT_RUNNING for
 *                the rest.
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
    /* value: the length of what follows the record: a supervisor_left_process, then its
     * program's bytes, then its command line's */
    SUPERVISOR_LEFT_RUNNING = 7,
    /* value: how many more processes were left running than were named; when the listing
     * filled SUPERVISOR_LEFT_LISTED, at least that many */
    SUPERVISOR_MORE_LEFT_RUNNING = 8,
};

enum {
    /* Processes named one by one as a run ends; the rest are counted. */
    SUPERVISOR_LEFT_NAMED = 20,
    /* The most processes of a run's tree the count goes up to. */
    SUPERVISOR_LEFT_LISTED = 4096,
    /* Bytes kept of a left process's program path and of its command line. */
    SUPERVISOR_LEFT_PROGRAM_MAX = 256,
    SUPERVISOR_LEFT_COMMAND_MAX = 200,
};

/* Which of the tool's streams a process left running still held. */
enum supervisor_held {
    SUPERVISOR_HELD_STDIN = 1,
    SUPERVISOR_HELD_STDOUT = 2,
    SUPERVISOR_HELD_STDERR = 4,
};

/* What could not be seen of a process left running, or only in part. */
enum supervisor_left_flags {
    SUPERVISOR_PROGRAM_IS_NAME = 1, /* its file could not be read: the program is its name */
    SUPERVISOR_PROGRAM_CUT = 2,     /* the path is longer than SUPERVISOR_LEFT_PROGRAM_MAX */
    SUPERVISOR_COMMAND_CUT = 4,     /* the command line is longer than ..._COMMAND_MAX */
    SUPERVISOR_COMMAND_UNSEEN = 8,  /* the command line could not be read */
};

/* After a SUPERVISOR_LEFT_RUNNING record. The command line is as /proc/<pid>/cmdline holds it:
 * its words, each ended by a NUL. */
struct supervisor_left_process {
    int32_t pid;
    int32_t held;       /* enum supervisor_held bits */
    int32_t held_error; /* the errno when its descriptors could not be read, else 0 */
    int32_t flags;      /* enum supervisor_left_flags bits */
    int32_t program_length;
    int32_t command_length;
};

/* Written whole with one write; a reader may still get it in pieces and must join them. Both
 * fields are fixed-width, so that the two compilers lay it out alike. */
struct supervisor_report {
    int32_t kind; /* an enum supervisor_report_kind */
    int32_t value;
};

/* The longest SUPERVISOR_LEFT_RUNNING report, its record included. */
enum {
    SUPERVISOR_LEFT_RECORD_MAX = sizeof(struct supervisor_report) +
                                 sizeof(struct supervisor_left_process) +
                                 SUPERVISOR_LEFT_PROGRAM_MAX + SUPERVISOR_LEFT_COMMAND_MAX,
};

#endif
