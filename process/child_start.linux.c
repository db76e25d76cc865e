#define _GNU_SOURCE
#include "process/child_start.linux.h"

int child_start_attributes(posix_spawnattr_t* attributes, const sigset_t* to_default) {
    int e = posix_spawnattr_setsigdefault(attributes, to_default);
    sigset_t none;
    sigemptyset(&none);
    if (e == 0)
        e = posix_spawnattr_setsigmask(attributes, &none);
    if (e == 0)
        e = posix_spawnattr_setpgroup(attributes, 0);
    if (e == 0) {
        e = posix_spawnattr_setflags(
            attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    return e;
}
