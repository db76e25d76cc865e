#ifndef INTAKE_PROCESS_CHILD_START_LINUX_H
#define INTAKE_PROCESS_CHILD_START_LINUX_H

/* How a child starts, alike where the suite starts a run's supervisor (supervised_tool.linux.cpp)
 * and where the supervisor starts the tool (supervisor.linux.c): plain C without stdio, compiled
 * into both. */

#include <signal.h>
#include <spawn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets `attributes` so that the child starts with the signals of `to_default` at their
 * defaults, none blocked, leading a process group of its own (so that it never joins its
 * parent's group, nor the tool the suite's). 0, or the errno of the step that failed. */
int child_start_attributes(posix_spawnattr_t* attributes, const sigset_t* to_default);

#ifdef __cplusplus
}
#endif

#endif
