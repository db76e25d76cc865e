#ifndef INTAKE_PROCESS_CHILDREN_LINUX_H
#define INTAKE_PROCESS_CHILDREN_LINUX_H

/* Lists a process's children as the kernel knows them, and kills them all: for the per-run
 * supervisor (supervisor.linux.c), its own, at the end of a run; for the suite
 * (orphans.linux.cpp), what a dead supervisor left to it. Plain C without stdio, compiled into
 * both. Linux only (/proc). */

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The children of `parent`, at most `capacity` of them, into `out` and their number into
 * `count`; 0, with errno, when they cannot be listed here. Through the children files
 * (CONFIG_PROC_CHILDREN) of each of the parent's threads, as an orphan may land on any of them;
 * where there are none, through the parent field of every /proc/<pid>/stat. */
int list_children(pid_t parent, pid_t* out, int capacity, int* count);

/* What kill_and_reap() asks of its caller. */
struct kill_sweep {
    /* Whether a child of this process is to be left alone (a supervisor of another run); NULL
     * when none is. */
    int (*spared)(pid_t child, void* context);
    /* Collects what has ended, without waiting (`listed`: the children just killed); 0 once
     * nothing is left. */
    int (*reap)(const pid_t* listed, int count, void* context);
    /* Waits until a child may have changed, `ms` at most. */
    void (*pause)(long ms, void* context);
    void* context;
};

/* Kills every child of this process that is not spared and reaps them, over and over, for
 * `bound_ms` at most. A child killed so hands its own children to this process (a subreaper) as
 * it dies, so the rounds reach the whole tree. 1 once nothing is left; 0 at the bound, with what
 * was still there in `listed` and `count`. `list_error` is the errno of the last round's listing
 * when it failed, else 0. */
int kill_and_reap(const struct kill_sweep* sweep, long bound_ms, pid_t* listed, int capacity,
                  int* count, int* list_error);

#ifdef __cplusplus
}
#endif

#endif
