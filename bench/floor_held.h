/* Starting a run straight into a cgroup v2 of its own, and ending the cgroup after the run: the
 * least that holding a run can cost. Linux only (floor_held.linux.c). */
#ifndef INTAKE_BENCH_FLOOR_HELD_H
#define INTAKE_BENCH_FLOOR_HELD_H

#include <stddef.h>
#include <sys/types.h>

struct held_cgroup {
    char path[4096];
    int fd; /* the cgroup's directory, for clone3 */
};

/* Finds this process's own cgroup v2 directory, under which the runs' cgroups are made. 0 on
 * success; otherwise -1 with why it cannot be done in `why`. */
int held_prepare(char* why, size_t why_size);

/* Makes a fresh cgroup named after this process and `run`, and starts `program` in it with the
 * standard streams `in`, `out` and `err`. The pid, or -1 with errno set and what failed in
 * `why`; nothing is left behind then. */
pid_t held_start(struct held_cgroup* cgroup, int run, const char* program, char* const argv[],
                 char* const envp[], int in, int out, int err, char* why, size_t why_size);

/* Kills whatever is left in the cgroup and removes it. 0, or -1 with what failed in `why`. */
int held_finish(struct held_cgroup* cgroup, char* why, size_t why_size);

/* Whether a failure of held_start means that this system or user cannot hold runs at all (no
 * cgroup v2, no rights, no clone3) rather than that something went wrong. */
int held_unavailable_error(int error);

#endif
