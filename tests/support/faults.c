/* Faults on demand, for tests of what a program leaves behind when a file
 * operation fails or an interrupt comes halfway: preloaded into the program
 * (LD_PRELOAD), it makes chosen calls on files in a chosen folder fail with
 * a chosen errno, or sends the process a signal just before one.
 *
 * KAM_FAULTS holds clauses separated by commas, each
 *     call:what:n:folder
 *   call    write      write, pwrite, fwrite
 *           fallocate  fallocate, posix_fallocate
 *           mkstemp    mkstemp, mkostemp (the folder of the template)
 *           ftruncate  ftruncate
 *           fsync      fsync, fdatasync
 *   what    an errno name (ENOSPC, EIO, ...): the call does nothing and
 *           fails with it; or a signal name (SIGINT, SIGTERM, SIGHUP): the
 *           process is sent the signal, then the call is made
 *   n       which call it is, counting from 1 the calls of its kind on
 *           files directly in `folder`
 *   folder  an absolute folder name (links followed)
 * Calls the library makes inside itself (stdio's own writes) pass unseen.
 * Built without sanitizers, so that it goes first (ASAN_OPTIONS needs
 * verify_asan_link_order=0). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum Call { kWrite, kFallocate, kMkstemp, kFtruncate, kFsync, kCallCount };
static const char* const kCallNames[kCallCount] = {"write", "fallocate", "mkstemp", "ftruncate",
                                                   "fsync"};

struct Named {
    const char* name;
    int value;
};
static const struct Named kErrnos[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EFBIG", EFBIG},   {"EDQUOT", EDQUOT},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EACCES", EACCES}, {"EPERM", EPERM},
    {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP},             {"ENAMETOOLONG", ENAMETOOLONG},
};
static const struct Named kSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

#define MAX_CLAUSES 8
struct Clause {
    enum Call call;
    int err;     /* fail with this, or */
    int signal;  /* send this first */
    long when;
    long seen;
    char folder[PATH_MAX];
};
static struct Clause gClauses[MAX_CLAUSES];
static int gClauseCount = -1; /* not read yet */

static int lookUp(const struct Named* table, size_t n, const char* name) {
    for (size_t i = 0; i < n; ++i)
        if (strcmp(table[i].name, name) == 0) return table[i].value;
    return 0;
}

static void readClauses(void) {
    if (gClauseCount >= 0) return;
    gClauseCount = 0;
    const char* spec = getenv("KAM_FAULTS");
    if (!spec) return;
    char copy[4 * PATH_MAX];
    snprintf(copy, sizeof copy, "%s", spec);
    char* outer = NULL;
    for (char* clause = strtok_r(copy, ",", &outer); clause && gClauseCount < MAX_CLAUSES;
         clause = strtok_r(NULL, ",", &outer)) {
        char* inner = NULL;
        const char* call = strtok_r(clause, ":", &inner);
        const char* what = strtok_r(NULL, ":", &inner);
        const char* when = strtok_r(NULL, ":", &inner);
        const char* folder = strtok_r(NULL, "", &inner);
        if (!call || !what || !when || !folder) continue;
        struct Clause* c = &gClauses[gClauseCount];
        memset(c, 0, sizeof *c);
        int known = 0;
        for (int i = 0; i < kCallCount; ++i)
            if (strcmp(call, kCallNames[i]) == 0) {
                c->call = (enum Call)i;
                known = 1;
            }
        c->err = lookUp(kErrnos, sizeof kErrnos / sizeof kErrnos[0], what);
        c->signal = lookUp(kSignals, sizeof kSignals / sizeof kSignals[0], what);
        c->when = strtol(when, NULL, 10);
        if (!realpath(folder, c->folder)) continue;
        if (known && (c->err || c->signal)) ++gClauseCount;
    }
}

/* The folder of `path`, links followed, into `out`. */
static int folderOf(const char* path, char* out) {
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    if (!slash) snprintf(dir, sizeof dir, ".");
    else if (slash == dir) dir[1] = '\0';
    else *slash = '\0';
    return realpath(dir, out) != NULL;
}

static int folderOfDescriptor(int fd, char* out) {
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || path[0] != '/') return 0;
    path[n] = '\0';
    return folderOf(path, out);
}

/* Whether this call fails (then errno is set); sends a signal when asked. */
static int faulty(enum Call call, int fd, const char* name) {
    readClauses();
    char folder[PATH_MAX];
    int located = -1;
    for (int i = 0; i < gClauseCount; ++i) {
        struct Clause* c = &gClauses[i];
        if (c->call != call) continue;
        if (located < 0) located = name ? folderOf(name, folder) : folderOfDescriptor(fd, folder);
        if (!located || strcmp(folder, c->folder) != 0) continue;
        if (++c->seen != c->when) continue;
        if (c->signal) {
            kill(getpid(), c->signal);
            continue;
        }
        errno = c->err;
        return 1;
    }
    return 0;
}

/* The call this library stands in front of, looked up once. */
#define REAL(name)                                                          \
    ({                                                                      \
        static __typeof__(&name) real;                                      \
        if (!real) real = (__typeof__(&name))dlsym(RTLD_NEXT, #name);       \
        real;                                                               \
    })

ssize_t write(int fd, const void* buf, size_t n) {
    if (faulty(kWrite, fd, NULL)) return -1;
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    if (faulty(kWrite, fd, NULL)) return -1;
    return REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    if (faulty(kWrite, fd, NULL)) return -1;
    return REAL(pwrite64)(fd, buf, n, offset);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream) {
    if (faulty(kWrite, fileno(stream), NULL)) return 0;
    return REAL(fwrite)(buf, size, n, stream);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
    if (faulty(kFallocate, fd, NULL)) return -1;
    return REAL(fallocate)(fd, mode, offset, len);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t len) {
    if (faulty(kFallocate, fd, NULL)) return -1;
    return REAL(fallocate64)(fd, mode, offset, len);
}

/* posix_fallocate returns the errno instead of setting it. */
int posix_fallocate(int fd, off_t offset, off_t len) {
    if (faulty(kFallocate, fd, NULL)) return errno;
    return REAL(posix_fallocate)(fd, offset, len);
}

int posix_fallocate64(int fd, off64_t offset, off64_t len) {
    if (faulty(kFallocate, fd, NULL)) return errno;
    return REAL(posix_fallocate64)(fd, offset, len);
}

int mkstemp(char* pattern) {
    if (faulty(kMkstemp, -1, pattern)) return -1;
    return REAL(mkstemp)(pattern);
}

int mkstemp64(char* pattern) {
    if (faulty(kMkstemp, -1, pattern)) return -1;
    return REAL(mkstemp64)(pattern);
}

int mkostemp(char* pattern, int flags) {
    if (faulty(kMkstemp, -1, pattern)) return -1;
    return REAL(mkostemp)(pattern, flags);
}

int mkostemp64(char* pattern, int flags) {
    if (faulty(kMkstemp, -1, pattern)) return -1;
    return REAL(mkostemp64)(pattern, flags);
}

int ftruncate(int fd, off_t length) {
    if (faulty(kFtruncate, fd, NULL)) return -1;
    return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (faulty(kFtruncate, fd, NULL)) return -1;
    return REAL(ftruncate64)(fd, length);
}

int fsync(int fd) {
    if (faulty(kFsync, fd, NULL)) return -1;
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    if (faulty(kFsync, fd, NULL)) return -1;
    return REAL(fdatasync)(fd);
}
