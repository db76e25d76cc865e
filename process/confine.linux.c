#define _GNU_SOURCE
#include "process/confine.linux.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The kernel's Landlock interface, as <linux/landlock.h> has it. Written out here because the
 * supervisor is built against musl, whose headers carry no linux/ folder, and because the
 * rights of later ABI versions are missing from older headers. The values are the kernel's
 * stable ABI. */
#define LANDLOCK_VERSION_FLAG (1U << 0) /* LANDLOCK_CREATE_RULESET_VERSION */
#define LANDLOCK_RULE_PATH_BENEATH_TYPE 1

#define FS_WRITE_FILE (UINT64_C(1) << 1)
#define FS_REMOVE_DIR (UINT64_C(1) << 4)
#define FS_REMOVE_FILE (UINT64_C(1) << 5)
#define FS_MAKE_CHAR (UINT64_C(1) << 6)
#define FS_MAKE_DIR (UINT64_C(1) << 7)
#define FS_MAKE_REG (UINT64_C(1) << 8)
#define FS_MAKE_SOCK (UINT64_C(1) << 9)
#define FS_MAKE_FIFO (UINT64_C(1) << 10)
#define FS_MAKE_BLOCK (UINT64_C(1) << 11)
#define FS_MAKE_SYM (UINT64_C(1) << 12)
#define FS_REFER (UINT64_C(1) << 13)    /* ABI 2: linking or renaming into another folder */
#define FS_TRUNCATE (UINT64_C(1) << 14) /* ABI 3: truncate(), ftruncate(), O_TRUNC */

struct ruleset_attr {
    uint64_t handled_access_fs;
};

struct path_beneath_attr {
    uint64_t allowed_access;
    int32_t parent_fd;
} __attribute__((packed));

int confine_abi_version(void) {
    const long version = syscall(SYS_landlock_create_ruleset, NULL, 0, LANDLOCK_VERSION_FLAG);
    return version < 0 ? -errno : (int)version;
}

/* Every right that changes the file system which the kernel's ABI knows. Reading, executing and
 * the ioctls of devices (IOCTL_DEV, ABI 5) are no writes and stay unhandled, so they are as
 * without the confinement: a tool may still ask its terminal for its size. */
static uint64_t write_rights(int abi) {
    uint64_t rights = FS_WRITE_FILE | FS_REMOVE_DIR | FS_REMOVE_FILE | FS_MAKE_CHAR | FS_MAKE_DIR |
                      FS_MAKE_REG | FS_MAKE_SOCK | FS_MAKE_FIFO | FS_MAKE_BLOCK | FS_MAKE_SYM;
    if (abi >= 2)
        rights |= FS_REFER;
    if (abi >= 3)
        rights |= FS_TRUNCATE;
    return rights;
}

/* Allows `rights` beneath `path` (or on it, for a file). 0, or the errno. */
static int allow(int ruleset, const char* path, uint64_t rights, int open_flags) {
    const int fd = open(path, O_PATH | O_CLOEXEC | open_flags);
    if (fd < 0)
        return errno;
    const struct path_beneath_attr rule = {rights, fd};
    const long added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH_TYPE, &rule, 0);
    const int error = added == 0 ? 0 : errno;
    close(fd);
    return error;
}

/* Devices a tool may write without writing a file: the null ones, its terminal, and the
 * terminals beneath /dev/pts. One that a system lacks is passed over. */
static const char* const writable_devices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty",
                                               "/dev/pts"};

int confine_to_folder(const char* folder) {
    const int abi = confine_abi_version();
    if (abi < 0)
        return -abi;
    const struct ruleset_attr attributes = {write_rights(abi)};
    const int ruleset =
        (int)syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0)
        return errno;
    int error = allow(ruleset, folder, attributes.handled_access_fs, O_DIRECTORY);
    const uint64_t device_rights = attributes.handled_access_fs & (FS_WRITE_FILE | FS_TRUNCATE);
    for (size_t i = 0; error == 0 && i < sizeof writable_devices / sizeof writable_devices[0];
         ++i) {
        error = allow(ruleset, writable_devices[i], device_rights, 0);
        if (error == ENOENT)
            error = 0;
    }
    /* Landlock asks for it of an unprivileged process; it also keeps a set-user-ID program the
     * tool starts from gaining what the confinement would not hold back. */
    if (error == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        error = errno;
    if (error == 0 && syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        error = errno;
    close(ruleset);
    return error;
}
