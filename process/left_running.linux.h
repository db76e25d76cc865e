#ifndef INTAKE_PROCESS_LEFT_RUNNING_LINUX_H
#define INTAKE_PROCESS_LEFT_RUNNING_LINUX_H

/* What a run left running, found by the per-run supervisor (supervisor.linux.c) before it kills
 * it: the processes of its tree, and what /proc shows of each. Plain C without stdio, as the
 * supervisor is; the tests call it too. Linux only (/proc). */

#include <sys/stat.h>
#include <sys/types.h>

#include "process/supervisor_protocol.linux.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every process under `root` (its children, theirs, and so on, breadth first; not `root`
 * itself), at most `capacity` of them, into `out` and their number into `count`. `passed_over`
 * (0: none) is not listed, though what it started is: the tool, when the run was cut off while
 * it still ran. A process that has exited and waits to be reaped is not listed either. */
void list_left_running(pid_t root, pid_t passed_over, pid_t* out, int capacity, int* count);

/* The identities of the tool's three standard streams (its stdin, stdout and stderr pipes), so
 * that a process still holding one can be told. */
struct tool_streams {
    dev_t device[3];
    ino_t inode[3];
    int known[3];
};

/* Takes the identities of descriptors 0 to 2 of this process. */
void take_tool_streams(struct tool_streams* streams);

/* One SUPERVISOR_LEFT_RUNNING report about `pid` into `record` (room for
 * SUPERVISOR_LEFT_RECORD_MAX bytes): the report's header, a supervisor_left_process and its
 * texts. Its length in bytes. */
int describe_left_process(pid_t pid, const struct tool_streams* streams, char* record);

#ifdef __cplusplus
}
#endif

#endif
