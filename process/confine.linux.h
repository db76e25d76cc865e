#ifndef INTAKE_PROCESS_CONFINE_LINUX_H
#define INTAKE_PROCESS_CONFINE_LINUX_H

/* A run confined to its home (--confine), with the kernel's Landlock: the tool may create,
 * write, rename and remove files only beneath one folder, and write to the null and terminal
 * devices. Its pipes are no files in a folder and stay writable; reading stays as it is. Plain
 * C without stdio: the supervisor (supervisor.linux.c) starts a confined tool with it, and the
 * suite asks it whether the kernel offers Landlock at all. */

#include <signal.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Landlock ABI version the kernel offers (1 and up), or the negated errno of the refusal:
 * ENOSYS (no such call: a kernel older than 5.13 or built without Landlock, or a seccomp filter
 * that hides the call), EOPNOTSUPP (built in but not enabled at boot, lsm=), EPERM (a seccomp
 * filter). */
int confine_abi_version(void);

/* Confines the calling process and whatever it starts, for good: no_new_privs, then a Landlock
 * ruleset that refuses every write-like right except beneath `folder` and on the devices. For a
 * child that is about to exec. 0, or the errno of the step that failed. */
int confine_to(const char* folder);

/* The step of spawn_confined() that failed. */
enum confined_step {
    CONFINED_STEP_START = 1, /* the pipe, the fork or the child's process group */
    CONFINED_STEP_CONFINE,   /* confine_to() in the child */
    CONFINED_STEP_EXEC,      /* the exec */
};

/* Starts `file` as the supervisor starts a tool (child_start.linux.h: the signals of
 * `to_default` at their defaults, none blocked, a process group of its own), confined to
 * `folder`, and returns once the child has exec'd or failed to (a child that failed is reaped).
 * 0, or the errno of the step that failed, which `*failed` names. */
int spawn_confined(pid_t* pid, const char* file, char* const* argv, char* const* envp,
                   const sigset_t* to_default, const char* folder, enum confined_step* failed);

#ifdef __cplusplus
}
#endif

#endif
