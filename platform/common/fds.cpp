// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptors a run starts with, and the files it records into.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"

namespace {

int risopen(int fd) {
    if (fcntl(fd, F_GETFD) != -1) return 1;
    return errno == EBADF ? 0 : -1;
}

int ropen(const char *path, int flags) { return open(path, flags, 0666); }

}  // namespace

const stdcalls realstd = {risopen, ropen, dup2, close};

const char *stdopen(const stdcalls &c) {
    for (int fd = 0; fd < 3; fd++) {
        int k = c.isopen(fd);
        if (k == 1) continue;
        if (k < 0) return "check the standard descriptors";
        int n = c.open("/dev/null", O_RDWR);
        if (n < 0) return "open /dev/null";
        if (n != fd) {
            if (c.dup2(n, fd) < 0) return "open /dev/null";
            c.close(n);
        }
    }
    return nullptr;
}

// A FIFO without a reader refuses a non-blocking open with ENXIO; one with
// a reader opens, and is refused by its type all the same.
int recopen(const char *path, int (*op)(const char *, int), int &err) {
    int fd = op(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
        err = errno;
        if (err == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) err = enotrec;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        err = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        err = enotrec;
        close(fd);
        return -1;
    }
    return fd;
}

const char *recerror(int err) { return err == enotrec ? "not a regular file or a device" : strerrordesc_np(err); }
