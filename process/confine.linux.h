#ifndef INTAKE_PROCESS_CONFINE_LINUX_H
#define INTAKE_PROCESS_CONFINE_LINUX_H

/* A run confined to its home (--confine), with the kernel's Landlock: the tool may create,
 * write, rename and remove files only beneath one folder, and write to the null and terminal
 * devices. Its pipes are no files in a folder and stay writable; reading stays as it is. Plain
 * C without stdio: the supervisor (supervisor.linux.c) confines itself with it just before it
 * starts the tool, and the suite asks it whether the kernel offers Landlock at all. */

#ifdef __cplusplus
extern "C" {
#endif

/* The Landlock ABI version the kernel offers (1 and up), or the negated errno of the refusal:
 * ENOSYS (no such call: a kernel older than 5.13 or built without Landlock, or a seccomp filter
 * that hides the call), EOPNOTSUPP (built in but not enabled at boot, lsm=), EPERM (a seccomp
 * filter). */
int confine_abi_version(void);

/* Confines the calling process and whatever it starts, for good: no_new_privs, then a Landlock
 * ruleset that refuses every write-like right except beneath `folder` and on the devices. The
 * supervisor calls it just before it starts the tool. 0, or the errno of the step that failed. */
int confine_to_folder(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
