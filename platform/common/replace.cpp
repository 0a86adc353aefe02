// SPDX-License-Identifier: GPL-2.0-or-later
// One way to put new content into a file, for the program's saves and for
// kelvor-sim's chip image: as create-or-truncate and write would, with the
// same rights, but never leaving the file half-written.
//
// The name is opened as any program opens it, the kernel following its
// symbolic links with the protections it gives them (fs.protected_symlinks):
// a link is never resolved here into a path the kernel would have refused.
// What is written is the file the opened descriptor is, and where the kernel
// says that file stands (/proc/self/fd): a temporary file beside it gets the
// content, the owner, group, extended attributes and mode, is synced and
// renamed over it, and the folder is synced. A file that cannot be replaced
// that way and keep what it is (more than one name, a folder that takes no
// new file, an owner or attribute the process cannot give) is written in
// place, with the room for the new content reserved first so that a full
// disk or a file size limit leaves the old content whole. A device, a FIFO
// or a terminal is written directly.
//
// The fatal signals are held off while a regular file is written. One that
// comes before the point of no return (the rename, or the first byte
// written in place) leaves the old file as it was and no temporary file;
// one that comes later waits for the end. Every call made is safe in a
// signal handler: kelvor-sim writes its image back in one.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/common.h"
#include "common/replace.h"
#include "platform.h"

namespace {

int ropen(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }
int ropenat(int dir, const char *name, int flags, mode_t mode) { return openat(dir, name, flags, mode); }
int rclose(int fd) { return close(fd); }
int rfstat(int fd, struct stat *st) { return fstat(fd, st); }
int rfstatat(int dir, const char *name, struct stat *st, int flags) { return fstatat(dir, name, st, flags); }
ssize_t rreadlink(const char *path, char *buf, size_t n) { return readlink(path, buf, n); }
ssize_t rwrite(int fd, const void *b, size_t n) { return write(fd, b, n); }
int rsetfl(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }
int rfallocate(int fd, off_t off, off_t n) { return posix_fallocate(fd, off, n); }
int rftruncate(int fd, off_t n) { return ftruncate(fd, n); }
int rfchown(int fd, uid_t uid, gid_t gid) { return fchown(fd, uid, gid); }
int rfchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
ssize_t rflistxattr(int fd, char *list, size_t n) { return flistxattr(fd, list, n); }
ssize_t rfgetxattr(int fd, const char *name, void *v, size_t n) { return fgetxattr(fd, name, v, n); }
int rfsetxattr(int fd, const char *name, const void *v, size_t n, int flags) {
    return fsetxattr(fd, name, v, n, flags);
}
int rfsync(int fd) { return fsync(fd); }
int rrenameat(int from, const char *a, int to, const char *b) { return renameat(from, a, to, b); }
int runlinkat(int dir, const char *name, int flags) { return unlinkat(dir, name, flags); }

}  // namespace

const fileops realfileops = {
    ropen,  ropenat,   rclose,     rfstat,      rfstatat,   rreadlink,  rwrite,  rsetfl,     rfallocate,
    rftruncate, rfchown, rfchmod, rflistxattr, rfgetxattr, rfsetxattr, rfsync, rrenameat, runlinkat,
};

fileops fops = realfileops;

namespace {

}  // namespace

int writeall(int fd, const void *data, size_t n) {
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t k = fops.write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errno;
        if (k == 0) return ENOSPC;
        p += k;
        n -= size_t(k);
    }
    return 0;
}

namespace {

bool same(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the regular file open in fd stands, as the kernel says: its folder
// opened into *dir, and its name there into base (PATH_MAX bytes). False
// when that is not known (no /proc, a path too long) or the folder no longer
// holds the file under that name.
bool place(int fd, const struct stat &st, int *dir, char *base) {
    char p[PATH_MAX];
    if (openedpath(fd, p, sizeof p) <= 1 || p[0] != '/') return false;
    char *slash = strrchr(p, '/');
    if (!slash[1]) return false;
    strcpy(base, slash + 1);
    if (slash == p)
        slash[1] = 0;
    else
        *slash = 0;
    *dir = fops.open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (*dir < 0) return false;
    struct stat now;
    if (fops.fstatat(*dir, base, &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, st)) return true;
    fops.close(*dir);
    *dir = -1;
    return false;
}

// A new file of a name of its own in the folder dir, for writing only by
// the process (0600): its descriptor, with the name in name (16 bytes), or
// -1 with errno.
int maketemp(int dir, char *name) {
    static unsigned long long seq = 0;
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int tries = 0; tries < 100; tries++) {
        unsigned long long v = (unsigned long long)rclockns() * 0x9E3779B97F4A7C15ull ^
                               ((unsigned long long)getpid() << 32) ^ ++seq * 0xD6E8FEB86659FD93ull;
        memcpy(name, ".kelvor-", 8);
        for (int i = 8; i < 14; i++, v /= 62) name[i] = digits[v % 62];
        name[14] = 0;
        int fd = fops.openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the file to every extended attribute of the file from (user.*, and
// ACLs and security labels where the process may set them): 0, or the errno
// of one it cannot give. A file system without them has none to give.
int copyattrs(int from, int to) {
    static char list[65536], value[65536];
    ssize_t n = fops.flistxattr(from, list, sizeof list);
    if (n < 0) return errno == ENOTSUP ? 0 : errno;
    for (char *k = list; k < list + n; k += strlen(k) + 1) {
        ssize_t v = fops.fgetxattr(from, k, value, sizeof value);
        if (v < 0 || fops.fsetxattr(to, k, value, size_t(v), 0) != 0) return errno;
    }
    return 0;
}

// The outcome of a replacement through a new file when the file cannot be
// replaced that way and keep what it is: it is to be written in place.
constexpr int inplace = -1;

// Replaces the regular file open in fd, named base in the folder dir, by a
// new file that holds the n bytes of b and what the old file has besides:
// its owner, group, extended attributes and mode (mode, for a file made by
// this replacement). 0, inplace, or the errno of the step that failed,
// with the old file as it was and no new file.
int renamed(int fd, const struct stat &st, bool made, mode_t mode, int dir, const char *base, const char *b,
            size_t n, const sigset_t &old) {
    char tmp[16];
    int t = maketemp(dir, tmp);
    if (t < 0) return errno == EACCES || errno == EPERM ? inplace : errno;
    int e = writeall(t, b, n);
    if (!e && !made && (st.st_uid != geteuid() || st.st_gid != getegid()) && fops.fchown(t, st.st_uid, st.st_gid) != 0)
        e = inplace;
    if (!e && !made && copyattrs(fd, t) != 0) e = inplace;
    // The mode last: a change of owner cuts the set-user-ID and set-group-ID
    // bits.
    if (!e && fops.fchmod(t, made ? mode : st.st_mode & 07777) != 0) e = errno;
    if (!e && fops.fsync(t) != 0) e = errno;
    if (fops.close(t) != 0 && !e) e = errno;
    if (!e && endcoming(old)) e = EINTR;
    // Still the file of that name, or it is written where it now is.
    struct stat now;
    if (!e && !(fops.fstatat(dir, base, &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, st))) e = inplace;
    if (!e && fops.renameat(dir, tmp, dir, base) != 0) e = errno == EACCES || errno == EPERM ? inplace : errno;
    if (e) {
        fops.unlinkat(dir, tmp, 0);
        return e;
    }
    fops.fsync(dir);
    return 0;
}

// Writes the n bytes of b over the regular file open in fd from its start,
// cuts it to n bytes and syncs it, once the room for them is reserved: 0,
// or the errno of the step that failed, with the old content whole when no
// byte was written.
int overwrite(int fd, const char *b, size_t n, const sigset_t &old) {
    if (endcoming(old)) return EINTR;
    int e = n ? fops.fallocate(fd, 0, off_t(n)) : 0;
    // A file system that reserves nothing ahead takes the bytes as they come.
    if (e == EINVAL || e == EOPNOTSUPP) e = 0;
    if (!e) e = writeall(fd, b, n);
    if (!e && fops.ftruncate(fd, off_t(n)) != 0) e = errno;
    if (!e && fops.fsync(fd) != 0) e = errno;
    return e;
}

// The regular file open in fd (made: by this call, as an empty file).
int regular(const char *path, int fd, const struct stat &st, bool made, mode_t mode, const char *b, size_t n) {
    sigset_t old = endhush();
    int dir = -1;
    char base[PATH_MAX];
    int e = inplace;
    if (st.st_nlink == 1 && place(fd, st, &dir, base)) e = renamed(fd, st, made, mode, dir, base, b, n, old);
    if (e == inplace) e = overwrite(fd, b, n, old);
    if (fops.close(fd) != 0 && !e) e = errno;
    // A file this call made and could not fill goes again, where it is
    // still the one it made.
    struct stat now;
    if (e && made && dir >= 0 && fops.fstatat(dir, base, &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, st))
        fops.unlinkat(dir, base, 0);
    else if (e && made && dir < 0 && fops.fstatat(AT_FDCWD, path, &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, st))
        fops.unlinkat(AT_FDCWD, path, 0);
    if (dir >= 0) fops.close(dir);
    endunhush(old);
    return e;
}

// A device, a FIFO or a terminal open in fd, written in blocking mode.
// Such files cannot be synced (fsync refuses them with EINVAL), which is
// no failure.
int direct(int fd, const char *b, size_t n) {
    int e = fops.setfl(fd, 0) == 0 ? writeall(fd, b, n) : errno;
    if (!e && fops.fsync(fd) != 0 && errno != EINVAL && errno != EROFS) e = errno;
    if (fops.close(fd) != 0 && !e) e = errno;
    return e;
}

}  // namespace

int openedpath(int fd, char *buf, size_t n) {
    char link[40] = "/proc/self/fd/";
    size_t k = strlen(link);
    link[k + size_t(decimal(link + k, fd))] = 0;
    ssize_t m = fops.readlink(link, buf, n);
    if (m < 0 || (size_t)m >= n) return -1;
    buf[m] = 0;
    return (int)m;
}

int replacefile(const char *path, const void *data, size_t n, mode_t mode) {
    const char *b = (const char *)data;
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    bool made = false;
    int fd = fops.open(path, flags, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = fops.open(path, flags | O_CREAT, mode);
        made = fd >= 0;
    }
    // A FIFO that no one reads yet: its writer waits for a reader, as any
    // program writing to a FIFO does.
    if (fd < 0 && errno == ENXIO) fd = fops.open(path, flags & ~O_NONBLOCK, 0);
    if (fd < 0) return errno;
    struct stat st;
    if (fops.fstat(fd, &st) != 0) {
        int e = errno;
        fops.close(fd);
        return e;
    }
    return S_ISREG(st.st_mode) ? regular(path, fd, st, made, mode, b, n) : direct(fd, b, n);
}
