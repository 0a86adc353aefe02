// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into the program under ppdevbed, ahead of umockdev's own
// library, for the things umockdev does not do.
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
// transport to the bed and back: in the stamps of the meter of the port
// that the request's descriptor was opened as (/dev/parportN), those of
// the first meter for a descriptor opened otherwise.
//
// The register requests carry their byte to the bed, and the status read
// its byte back, in the request itself (stamps.h): umockdev sends the
// argument as the address it is, and the bed would fetch the byte behind
// it over the socket, a second exchange in every request.
//
// On a bed of several boxes, a program that opens a box's port moves to
// the CPU of the bed's thread that serves it (stamps.h).
//
// umockdev binds a program's uevent socket (netlink, as libusb's hotplug
// monitor opens one) to a path of the bed's folder named after its
// descriptor, which it unlinks first. Two runs of one program started
// together (a gang's) have the same descriptor there: both can unlink
// before either binds, the second bind fails and libusb does not start.
// Here the bed's programs take turns at those binds.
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
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "stamps.h"

namespace {

bool starts(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

bool parportpath(const char *p) { return starts(p, "/dev/parport") || starts(p, "/proc/sys/dev/parport"); }

constexpr size_t pathmax = 4096;

// Appends the components of rel to the absolute path p (of pathmax bytes)
// as the kernel walks them: empty ones and "." skipped, ".." back to the
// folder above. With links set, each component that is a symbolic link of
// the machine is replaced by what it points to (at most 40 of them). False
// when the path does not fit or the links go round.
bool walk(char *p, const char *rel, bool links, int &depth) {
    for (const char *c = rel; *c;) {
        while (*c == '/') c++;
        const char *e = strchrnul(c, '/');
        size_t n = size_t(e - c), len = strlen(p);
        if (n == 0 || (n == 1 && c[0] == '.')) {
        } else if (n == 2 && c[0] == '.' && c[1] == '.') {
            char *slash = strrchr(p, '/');
            *(slash == p ? slash + 1 : slash) = 0;
        } else {
            if (len + 1 + n >= pathmax) return false;
            size_t at = len > 1 ? len + 1 : len;
            if (len > 1) p[len] = '/';
            memcpy(p + at, c, n);
            p[at + n] = 0;
            // The machine's own link, past umockdev, which would show the
            // bed's.
            char to[pathmax];
            ssize_t k = links ? syscall(SYS_readlinkat, AT_FDCWD, p, to, sizeof to - 1) : -1;
            if (k >= 0) {
                if (++depth > 40 || k == (ssize_t)sizeof to - 1) return false;
                to[k] = 0;
                // What the link points to, from its own folder or from /.
                p[len] = 0;
                if (to[0] == '/') strcpy(p, "/");
                if (!walk(p, to, true, depth)) return false;
            }
        }
        c = e;
    }
    return true;
}

// The path that open would reach, from the folder of dir: into b
// (pathmax bytes), without links when links is false. False when it cannot
// be told.
bool resolve(int dir, const char *path, bool links, char *b) {
    if (path[0] == '/') {
        strcpy(b, "/");
    } else if (dir == AT_FDCWD) {
        if (!getcwd(b, pathmax)) return false;
    } else {
        char fd[32];
        snprintf(fd, sizeof fd, "/proc/self/fd/%d", dir);
        ssize_t k = syscall(SYS_readlinkat, AT_FDCWD, fd, b, pathmax - 1);
        if (k <= 0 || b[0] != '/') return false;
        b[k] = 0;
    }
    int depth = 0;
    return walk(b, path, links, depth);
}

// Whether the bed holds the parallel-port path p.
bool held(const char *p) {
    const char *root = getenv("UMOCKDEV_DIR");
    char b[pathmax];
    if (snprintf(b, sizeof b, "%s%s", root, p) >= (int)sizeof b) return false;
    struct stat st;
    return lstat(b, &st) == 0;
}

// What becomes of a path opened from the folder of dir: 0, it goes on as it
// is; 1, it is a parallel-port path that the bed does not hold, which is
// missing; 2, it is one that the bed holds but reaches by another spelling
// (such as /dev/./parport0, a relative path, or a link), whose plain form
// is in b, for umockdev to send into the bed. The path is taken as the
// kernel would walk it: first by its components alone, then through the
// machine's symbolic links.
int route(int dir, const char *path, char *b) {
    const char *root = getenv("UMOCKDEV_DIR");
    if (!path || !*path || !root || !*root) return 0;
    if (parportpath(path) && !strstr(path, "//") && !strstr(path, "/.")) return held(path) ? 0 : 1;
    if (!(resolve(dir, path, false, b) && parportpath(b)) && !(resolve(dir, path, true, b) && parportpath(b)))
        return 0;
    return held(b) ? 2 : 1;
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

// The port each descriptor was opened as, LPT1 as 1; 0 for any other file.
unsigned char fdlpt[4096];

// Notes the file an open gave descriptor fd, path in its plain form, and
// for a port's device moves the program to the CPU the bed gives the port,
// if any; returns fd.
int noted(int fd, const char *path) {
    if (fd < 0 || fd >= (int)sizeof fdlpt) return fd;
    const char *dev = "/dev/parport", *n = path && starts(path, dev) ? path + strlen(dev) : "";
    int lpt = n[0] >= '0' && n[0] <= '3' && !n[1] ? n[0] - '0' + 1 : 0;
    fdlpt[fd] = (unsigned char)lpt;
    stamps *p = lpt ? page() : nullptr;
    if (int cpu = p ? p->cpuof[lpt - 1].load() : 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu - 1, &one);
        int e = errno;
        sched_setaffinity(0, sizeof one, &one);
        errno = e;
    }
    return fd;
}

// The stamps of the meter that fd's requests count on.
stamp *stampof(stamps *s, int fd) {
    int lpt = fd >= 0 && fd < (int)sizeof fdlpt ? fdlpt[fd] : 0;
    int m = lpt ? s->meterof[lpt - 1].load() : 0;
    return &s->of[m >= 0 && m < 4 ? m : 0];
}

using ioctlfn = int (*)(int, unsigned long, ...);

// A register request with its byte carried in the request (stamps.h). A
// bad pointer ends the program here, as it did in umockdev's fetch.
int carried(ioctlfn real, int fd, unsigned long req, void *arg) {
    auto *b = static_cast<unsigned char *>(arg);
    unsigned long by = req == PPWDATA ? bywdata : req == PPWCONTROL ? bywcontrol : byrstatus;
    int r = real(fd, by, (void *)(unsigned long)(req == PPRSTATUS ? 0 : *b));
    if (r < 0) return r;
    if (req == PPRSTATUS) *b = (unsigned char)r;
    return 0;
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

// Each open of a path: routed as route says, the plain form from the root
// (so that openat's folder no longer matters).
#define ROUTE(dir, fail)                        \
    char plain[pathmax];                        \
    switch (route(dir, path, plain)) {          \
    case 1:                                     \
        return errno = ENOENT, fail;            \
    case 2:                                     \
        path = plain;                           \
        dir = AT_FDCWD;                         \
    }

int open(const char *path, int flags, ...) {
    MODEARG
    int dir = AT_FDCWD;
    ROUTE(dir, -1)
    return noted(next<int (*)(const char *, int, ...)>("open")(path, flags, mode), path);
}

int open64(const char *path, int flags, ...) {
    MODEARG
    int dir = AT_FDCWD;
    ROUTE(dir, -1)
    return noted(next<int (*)(const char *, int, ...)>("open64")(path, flags, mode), path);
}

int openat(int dir, const char *path, int flags, ...) {
    MODEARG
    ROUTE(dir, -1)
    return noted(next<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode), path);
}

int openat64(int dir, const char *path, int flags, ...) {
    MODEARG
    ROUTE(dir, -1)
    return noted(next<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode), path);
}

int __open_2(const char *path, int flags) {
    int dir = AT_FDCWD;
    ROUTE(dir, -1)
    return noted(next<int (*)(const char *, int)>("__open_2")(path, flags), path);
}

int __open64_2(const char *path, int flags) {
    int dir = AT_FDCWD;
    ROUTE(dir, -1)
    return noted(next<int (*)(const char *, int)>("__open64_2")(path, flags), path);
}

FILE *fopen(const char *path, const char *how) {
    int dir = AT_FDCWD;
    ROUTE(dir, nullptr)
    FILE *f = next<FILE *(*)(const char *, const char *)>("fopen")(path, how);
    if (f) noted(fileno(f), path);
    return f;
}

FILE *fopen64(const char *path, const char *how) {
    int dir = AT_FDCWD;
    ROUTE(dir, nullptr)
    FILE *f = next<FILE *(*)(const char *, const char *)>("fopen64")(path, how);
    if (f) noted(fileno(f), path);
    return f;
}

int ioctl(int fd, unsigned long req, ...) __THROW {
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    static auto real = next<ioctlfn>("ioctl");
    stamps *p = _IOC_TYPE(req) == PP_IOCTL ? page() : nullptr;
    stamp *s = p ? stampof(p, fd) : nullptr;
    if (s) s->began.store(now());
    bool reg = s && (req == PPWDATA || req == PPWCONTROL || req == PPRSTATUS);
    int r = reg ? carried(real, fd, req, arg) : real(fd, req, arg);
    if (s) {
        int e = errno;
        s->returned.store(now());
        errno = e;
    }
    return r;
}

// The bind of a netlink socket, which umockdev makes a socket of the bed's
// folder, while the program holds the bed's lock of those binds (made by
// the first that needs it, readable by all).
int bind(int fd, const struct sockaddr *addr, socklen_t len) __THROW {
    static auto real = next<int (*)(int, const struct sockaddr *, socklen_t)>("bind");
    const char *root = getenv("UMOCKDEV_DIR");
    int lock = -1;
    char b[pathmax];
    if (addr && addr->sa_family == AF_NETLINK && root && *root &&
        snprintf(b, sizeof b, "%s/ppdevbed.binds", root) < (int)sizeof b) {
        lock = (int)syscall(SYS_openat, AT_FDCWD, b, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        while (lock >= 0 && flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    int r = real(fd, addr, len);
    if (lock >= 0) {
        int e = errno;
        syscall(SYS_close, lock);
        errno = e;
    }
    return r;
}

}  // extern "C"
