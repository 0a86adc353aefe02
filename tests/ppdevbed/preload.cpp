// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into the program under ppdevbed, ahead of umockdev's own
// library, for two things umockdev does not do.
//
// A parallel port that the bed does not hold is missing, never the
// machine's own. umockdev sends a path into its bed only when the bed holds
// that file, and lets every other path through to the real system: a PC's
// own /proc/sys/dev/parport entries and /dev/parportN devices would then
// show beside the emulated ports, or in place of one the bed leaves out on
// purpose, and the program would drive real hardware. Here those paths are
// looked up in the bed alone.
//
// Each ppdev request is stamped on the program's side (stamps.h), so that
// the bed can tell the program's own time between requests from the
// transport to the bed and back.
//
// Everything else goes on to umockdev (and through it to the C library)
// unchanged.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "stamps.h"

namespace {

bool starts(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

// A parallel-port path that the bed does not hold.
bool hidden(const char *path) {
    if (!path || !(starts(path, "/dev/parport") || starts(path, "/proc/sys/dev/parport"))) return false;
    const char *root = getenv("UMOCKDEV_DIR");
    if (!root || !*root) return false;
    char b[4096];
    if (snprintf(b, sizeof b, "%s%s", root, path) >= (int)sizeof b) return true;
    struct stat st;
    return lstat(b, &st) != 0;
}

template <class F> F next(const char *name) { return (F)dlsym(RTLD_NEXT, name); }

long long now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The bed's page of stamps, opened past umockdev's wrappers; nullptr
// outside a bed.
stamps *page() {
    static stamps *p;
    static bool tried;
    if (tried) return p;
    tried = true;
    const char *root = getenv("UMOCKDEV_DIR");
    char b[4096];
    if (!root || snprintf(b, sizeof b, "%s%s", root, stampfile) >= (int)sizeof b) return nullptr;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, b, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void *m = mmap(nullptr, sizeof(stamps), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (m != MAP_FAILED) p = static_cast<stamps *>(m);
    return p;
}

bool wantsmode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

#define MODEARG                        \
    mode_t mode = 0;                   \
    if (wantsmode(flags)) {            \
        va_list ap;                    \
        va_start(ap, flags);           \
        mode = (mode_t)va_arg(ap, int); \
        va_end(ap);                    \
    }

extern "C" {

int open(const char *path, int flags, ...) {
    MODEARG
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    MODEARG
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    MODEARG
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    MODEARG
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode);
}

int __open_2(const char *path, int flags) {
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(const char *, int)>("__open_2")(path, flags);
}

int __open64_2(const char *path, int flags) {
    if (hidden(path)) return errno = ENOENT, -1;
    return next<int (*)(const char *, int)>("__open64_2")(path, flags);
}

FILE *fopen(const char *path, const char *how) {
    if (hidden(path)) return errno = ENOENT, nullptr;
    return next<FILE *(*)(const char *, const char *)>("fopen")(path, how);
}

FILE *fopen64(const char *path, const char *how) {
    if (hidden(path)) return errno = ENOENT, nullptr;
    return next<FILE *(*)(const char *, const char *)>("fopen64")(path, how);
}

int ioctl(int fd, unsigned long req, ...) __THROW {
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    stamps *s = _IOC_TYPE(req) == PP_IOCTL ? page() : nullptr;
    if (s) s->began.store(now());
    int r = real(fd, req, arg);
    if (s) {
        int e = errno;
        s->returned.store(now());
        errno = e;
    }
    return r;
}

}  // extern "C"
