/* intake-bench-floor: the least work the suite's three runs of jex need, in plain C with nothing
 * of the suite and no C++ runtime: the floor the suite's time is measured against.
 *
 *   intake-bench-floor [--held] THREADS JEX SETTINGS_JSON [ROUNDS]
 *
 * Each run gets a fresh home under TMPDIR (or /tmp) laid out as the suite lays it out, starts
 * `JEX new-alarm ...` with the suite's arguments, environment and standard input, collects both
 * output streams, is judged as the suite judges it, and has its home removed. THREADS 1 runs the
 * three one after another, otherwise each on a thread of its own. With --held each run starts
 * straight into a cgroup of its own, which is killed and removed after the run. ROUNDS (default
 * 1) does all of that that many times, one round after another, as the suite's --repeat does.
 *
 * Exit status: 0 every run judged right; 1 a run judged wrong or a system call failed; 2 a bad
 * command line; 3 --held where no cgroup can be made (the reason on standard error). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/floor_held.h"

extern char** environ;

enum { EXIT_RUN_FAILED = 1, EXIT_USAGE = 2, EXIT_HELD_UNAVAILABLE = 3 };

#define MESSAGE_FILE_ARGUMENT "{msg}"

struct job {
    const char* name;
    const char* arguments[6]; /* after the program, NULL-terminated */
    const char* stdin_bytes;
    int expect_success;
};

static const struct job jobs[3] = {
    {"message_file_body_accepted",
     {"new-alarm", "test-id", "+1h", "--message-file", MESSAGE_FILE_ARGUMENT, NULL},
     "",
     1},
    {"positional_mangled_body_rejected",
     {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19", NULL},
     "",
     0},
    {"stdin_body_accepted", {"new-alarm", "test-id", "+1h", NULL}, "stdin reminder body", 1},
};

static const char* jex;
static const char* settings_json;
static const char* temp_base;
static int held;
/* Outcomes by job: 0 judged right, else the exit status to end with. */
static int outcomes[3];

struct bytes {
    char* data;
    size_t size;
    size_t capacity;
};

static int append(struct bytes* into, const char* data, size_t size) {
    if (into->size + size + 1 > into->capacity) {
        size_t capacity = into->capacity == 0 ? 4096 : into->capacity;
        while (into->size + size + 1 > capacity)
            capacity *= 2;
        char* grown = realloc(into->data, capacity);
        if (grown == NULL)
            return -1;
        into->data = grown;
        into->capacity = capacity;
    }
    memcpy(into->data + into->size, data, size);
    into->size += size;
    into->data[into->size] = '\0';
    return 0;
}

static int contains(const struct bytes* text, const char* marker) {
    return text->size > 0 && memmem(text->data, text->size, marker, strlen(marker)) != NULL;
}

/* Says what failed and gives the status to end with. */
static int fail(const struct job* job, const char* what, int error) {
    if (error != 0)
        fprintf(stderr, "intake-bench-floor: %s: %s: %s\n", job->name, what, strerror(error));
    else
        fprintf(stderr, "intake-bench-floor: %s: %s\n", job->name, what);
    return EXIT_RUN_FAILED;
}

static int write_file(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    size_t done = 0;
    const size_t size = strlen(text);
    while (done < size) {
        const ssize_t put = write(fd, text + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        done += (size_t)put;
    }
    return close(fd);
}

static int remove_entry(const char* path, const struct stat* info, int type, struct FTW* where) {
    (void)info;
    (void)type;
    (void)where;
    return remove(path);
}

/* `base` followed by `rest` in `into`; -1 with ENAMETOOLONG when it does not fit. */
static int join(char* into, size_t size, const char* base, const char* rest) {
    const int length = snprintf(into, size, "%s%s", base, rest);
    if (length < 0 || (size_t)length >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int uses_message_file(const struct job* job) {
    for (const char* const* argument = job->arguments; *argument != NULL; ++argument) {
        if (strcmp(*argument, MESSAGE_FILE_ARGUMENT) == 0)
            return 1;
    }
    return 0;
}

/* .claude/settings.json, .claude/LIVE_AGENT_IDS.json and qor/ in a fresh home, and msg.txt for
 * the run that names it. */
static int lay_out_home(const struct job* job, const char* home) {
    char path[4096];
    if (uses_message_file(job) && (join(path, sizeof path, home, "/msg.txt") != 0 ||
                                   write_file(path, "reminder from file\n") != 0))
        return -1;
    if (join(path, sizeof path, home, "/.claude") != 0 || mkdir(path, 0700) != 0)
        return -1;
    if (join(path, sizeof path, home, "/.claude/settings.json") != 0 ||
        write_file(path, settings_json) != 0)
        return -1;
    if (join(path, sizeof path, home, "/.claude/LIVE_AGENT_IDS.json") != 0 ||
        write_file(path, "{\"ids\":[],\"last_used\":\"\"}") != 0)
        return -1;
    if (join(path, sizeof path, home, "/qor") != 0)
        return -1;
    return mkdir(path, 0700);
}

/* This process's environment without HOME, USERPROFILE and QOR_HOME, then those three. */
static char** tool_environment(char* home_entry, char* profile_entry, char* store_entry) {
    size_t count = 0;
    while (environ[count] != NULL)
        ++count;
    char** envp = malloc((count + 4) * sizeof *envp);
    if (envp == NULL)
        return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* entry = environ[i];
        if (strncmp(entry, "HOME=", 5) != 0 && strncmp(entry, "USERPROFILE=", 12) != 0 &&
            strncmp(entry, "QOR_HOME=", 9) != 0)
            envp[kept++] = environ[i];
    }
    envp[kept++] = home_entry;
    envp[kept++] = profile_entry;
    envp[kept++] = store_entry;
    envp[kept] = NULL;
    return envp;
}

/* Starts jex with the pipes' ends as its standard streams, plainly or in a cgroup of its own. */
static pid_t start_tool(const struct job* job, int run, char* const argv[], char* const envp[],
                        int in, int out, int err, struct held_cgroup* cgroup, int* status) {
    if (held) {
        char why[8192];
        const pid_t pid = held_start(cgroup, run, jex, argv, envp, in, out, err, why, sizeof why);
        if (pid < 0) {
            *status = held_unavailable_error(errno) ? EXIT_HELD_UNAVAILABLE : EXIT_RUN_FAILED;
            fprintf(stderr, "intake-bench-floor: %s: %s\n", job->name, why);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, jex, &actions, NULL, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        char what[4200];
        snprintf(what, sizeof what, "start %s", jex);
        *status = fail(job, what, error);
        return -1;
    }
    return pid;
}

/* Reads both streams to their end. */
static int collect(int out, int err, struct bytes collected[2]) {
    struct pollfd streams[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (append(&collected[i], buffer, (size_t)got) != 0)
                    return -1;
            } else if (got == 0 || errno != EINTR) {
                /* A negative descriptor is left out of the next poll. */
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
                if (got < 0)
                    return -1;
            }
        }
    }
    return 0;
}

static int judge(const struct job* job, int status, const struct bytes* stderr_text) {
    const int succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const int right = job->expect_success
                          ? succeeded && contains(stderr_text, "NEW-ALARM-SCHEDULED")
                          : !succeeded && (contains(stderr_text, "MSYS-mangled") ||
                                           contains(stderr_text, "NEW-ALARM-INVALID"));
    if (right)
        return 0;
    fprintf(stderr, "intake-bench-floor: %s: unexpected outcome, status %d, stderr %s\n", job->name,
            status, stderr_text->size > 0 ? stderr_text->data : "(empty)");
    return EXIT_RUN_FAILED;
}

/* Runs jex in a home that exists: pipes, start, collect, wait, judge. */
static int run_in_home(const struct job* job, int run, const char* home) {
    char message_file[4096], store[4096], home_entry[4200], profile_entry[4200], store_entry[4200];
    if (join(message_file, sizeof message_file, home, "/msg.txt") != 0 ||
        join(store, sizeof store, home, "/qor") != 0 ||
        join(home_entry, sizeof home_entry, "HOME=", home) != 0 ||
        join(profile_entry, sizeof profile_entry, "USERPROFILE=", home) != 0 ||
        join(store_entry, sizeof store_entry, "QOR_HOME=", store) != 0)
        return fail(job, "name the home's files", errno);
    char* argv[8];
    int count = 0;
    argv[count++] = (char*)jex;
    for (const char* const* argument = job->arguments; *argument != NULL; ++argument)
        argv[count++] =
            strcmp(*argument, MESSAGE_FILE_ARGUMENT) == 0 ? message_file : (char*)*argument;
    argv[count] = NULL;
    char** envp = tool_environment(home_entry, profile_entry, store_entry);
    if (envp == NULL)
        return fail(job, "allocate the environment", errno);

    /* Close-on-exec, so that a child started meanwhile by another thread holds none of them and
     * every stream ends when its own child's end closes. */
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        free(envp);
        return fail(job, "create pipes", errno);
    }
    /* The body is far smaller than a pipe's buffer: written whole before the start, so no write
     * can ever meet a reader that has gone. */
    const size_t body = strlen(job->stdin_bytes);
    if (body > 0 && write(in[1], job->stdin_bytes, body) != (ssize_t)body) {
        free(envp);
        return fail(job, "write standard input", errno);
    }
    close(in[1]);

    struct held_cgroup cgroup;
    int status = 0;
    const pid_t pid = start_tool(job, run, argv, envp, in[0], out[1], err[1], &cgroup, &status);
    free(envp);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return status;
    }
    struct bytes collected[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
    int result = collect(out[0], err[0], collected) == 0 ? 0 : fail(job, "read from jex", errno);
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result = fail(job, "wait for jex", errno);
            break;
        }
    }
    if (result == 0)
        result = judge(job, status, &collected[1]);
    char why[8192];
    if (held && held_finish(&cgroup, why, sizeof why) != 0 && result == 0)
        result = fail(job, why, 0);
    free(collected[0].data);
    free(collected[1].data);
    return result;
}

static int run_job(int run) {
    const struct job* job = &jobs[run];
    char home[4096];
    if (join(home, sizeof home, temp_base, "/.floorXXXXXX") != 0 || mkdtemp(home) == NULL)
        return fail(job, "create a home", errno);
    int result = lay_out_home(job, home) == 0 ? run_in_home(job, run, home)
                                              : fail(job, "lay out the home", errno);
    if (nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0 && result == 0)
        result = fail(job, "remove the home", errno);
    return result;
}

static void* run_job_on_thread(void* run) {
    const int index = (int)(size_t)run;
    outcomes[index] = run_job(index);
    return NULL;
}

/* The three runs once: 0 when each was judged right, else the first wrong one's status. */
static int run_round(int threads) {
    if (threads == 1) {
        for (int run = 0; run < 3; ++run)
            outcomes[run] = run_job(run);
    } else {
        pthread_t workers[3];
        int started = 0;
        for (; started < 3; ++started) {
            const int error =
                pthread_create(&workers[started], NULL, run_job_on_thread, (void*)(size_t)started);
            if (error != 0) {
                outcomes[started] = fail(&jobs[started], "start a thread", error);
                break;
            }
        }
        for (int i = 0; i < started; ++i)
            pthread_join(workers[i], NULL);
    }
    for (int run = 0; run < 3; ++run) {
        if (outcomes[run] != 0)
            return outcomes[run];
    }
    return 0;
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--held") == 0) {
        held = 1;
        ++first;
    }
    long rounds = 1;
    if (argc - first == 4) {
        char* end = NULL;
        rounds = strtol(argv[first + 3], &end, 10);
        if (*end != '\0')
            rounds = 0;
    }
    if ((argc - first != 3 && argc - first != 4) || rounds < 1 ||
        (strcmp(argv[first], "1") != 0 && strcmp(argv[first], "3") != 0)) {
        fprintf(stderr, "usage: intake-bench-floor [--held] 1|3 JEX SETTINGS_JSON [ROUNDS]\n");
        return EXIT_USAGE;
    }
    const int threads = argv[first][0] - '0';
    jex = argv[first + 1];
    settings_json = argv[first + 2];
    temp_base = getenv("TMPDIR");
    if (temp_base == NULL || *temp_base == '\0')
        temp_base = "/tmp";
    if (access(jex, X_OK) != 0) {
        fprintf(stderr, "intake-bench-floor: cannot start %s: %s\n", jex, strerror(errno));
        return EXIT_RUN_FAILED;
    }
    if (held) {
        char why[8192];
        if (held_prepare(why, sizeof why) != 0) {
            fprintf(stderr, "intake-bench-floor: runs cannot be held here: %s\n", why);
            return EXIT_HELD_UNAVAILABLE;
        }
    }

    for (long round = 0; round < rounds; ++round) {
        const int failed = run_round(threads);
        if (failed != 0)
            return failed;
    }
    return 0;
}
