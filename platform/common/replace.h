// SPDX-License-Identifier: GPL-2.0-or-later
// The system calls behind replacefile (platform.h), in one table of function
// pointers: the program runs on the real calls, the tests put recording
// fakes in their place.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

struct fileops {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int dir, const char *name, int flags, mode_t mode);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat *st);
    int (*fstatat)(int dir, const char *name, struct stat *st, int flags);
    // Only ever of /proc/self/fd/N: where the kernel says an open file is.
    ssize_t (*readlink)(const char *path, char *buf, size_t n);
    ssize_t (*write)(int fd, const void *b, size_t n);
    int (*setfl)(int fd, int flags);               // fcntl F_SETFL
    int (*fallocate)(int fd, off_t off, off_t n);  // posix_fallocate: 0 or the errno
    int (*ftruncate)(int fd, off_t n);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*fchmod)(int fd, mode_t mode);
    ssize_t (*flistxattr)(int fd, char *list, size_t n);
    ssize_t (*fgetxattr)(int fd, const char *name, void *v, size_t n);
    int (*fsetxattr)(int fd, const char *name, const void *v, size_t n, int flags);
    int (*fsync)(int fd);
    int (*renameat)(int from, const char *a, int to, const char *b);
    int (*unlinkat)(int dir, const char *name, int flags);
};

// The calls in use; they start as realfileops.
extern fileops fops;
extern const fileops realfileops;

// The file replacement the core takes from platform.h, for the code of the
// machines outside the core (the rig's image write-back).
int replacefile(const char *path, const void *data, size_t n, mode_t mode);

// The path of the file open in fd as the kernel gives it (/proc/self/fd),
// into buf (n bytes, with its terminating 0): its length, or -1 where it is
// not known. Safe in a signal handler.
int openedpath(int fd, char *buf, size_t n);
