#ifndef INTAKE_PROCESS_CHILDREN_LINUX_H
#define INTAKE_PROCESS_CHILDREN_LINUX_H

/* Lists a process's children as the kernel knows them: for the per-run supervisor
 * (supervisor.linux.c), its own, to kill them at the end of a run; for the suite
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

/* The two ways list_children() has, each on its own, as it takes them. */
int list_children_from_task_files(pid_t parent, pid_t* out, int capacity, int* count);
int list_children_from_stat_files(pid_t parent, pid_t* out, int capacity, int* count);

#ifdef __cplusplus
}
#endif

#endif
