// SPDX-License-Identifier: GPL-2.0-or-later
// The real system calls of the seam.
#include <cap-ng.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define KELVOR_PORTIO 1
#endif

#include "common/common.h"
#include "linux/sys.h"

namespace {

// A file created gets the usual rights, less the umask.
int ropen(const char *path, int flags) { return open(path, flags, 0666); }
int rclose(int fd) { return close(fd); }
int rioctl(int fd, unsigned long req, void *arg) { return ioctl(fd, req, arg); }

#ifdef KELVOR_PORTIO
int rioperm(unsigned long from, unsigned long num, int on) { return ioperm(from, num, on); }
int rinb(int port) { return inb((unsigned short)port); }
void routb(int v, int port) { outb((unsigned char)v, (unsigned short)port); }
#else
// No port instructions on this processor: direct access is never granted.
int rioperm(unsigned long, unsigned long, int) {
    errno = ENOSYS;
    return -1;
}
int rinb(int) { return 0xFF; }
void routb(int, int) {}
#endif

int rsetfifo() {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
}

int rmlockall(int flags) { return mlockall(flags); }

// Written with one write(2), so that the line stays whole and the call is
// safe anywhere. When the program's own text shares the screen, the cursor
// may stand in the middle of its line: the diagnostic then starts a line of
// its own.
void rsay(const char *line) {
    char b[512];
    size_t n = 0;
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) b[n++] = '\n';
    size_t k = strlen(line);
    if (k > sizeof b - n - 1) k = sizeof b - n - 1;
    memcpy(b + n, line, k);
    n += k;
    b[n++] = '\n';
    ssize_t w = write(STDERR_FILENO, b, n);
    (void)w;
}

int rfdopen(int fd) {
    if (fcntl(fd, F_GETFD) != -1) return 1;
    return errno == EBADF ? 0 : -1;
}

int rdup2(int from, int to) { return dup2(from, to); }

// Capabilities in the permitted or effective set, as file capabilities
// (setcap) give them to the program.
int rhascaps() {
    capng_clear(CAPNG_SELECT_BOTH);
    if (capng_get_caps_process() != 0) return -1;
    return capng_have_capabilities(CAPNG_SELECT_CAPS) != CAPNG_NONE;
}

// Empties the effective, permitted and inheritable sets and the ambient
// set; without them in the permitted set none can come back.
int rdropcaps() {
    capng_clear(CAPNG_SELECT_ALL);
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) return -1;
    return rhascaps() == 0 ? 0 : -1;
}

}  // namespace

const sysops realsys = {
    ropen, rclose, rioctl, rioperm, rinb, routb, getresuid, getresgid,
    setresuid, setresgid, rsetfifo, rmlockall, rsay, rclockns,
    rfdopen, rdup2, rhascaps, rdropcaps,
};

sysops sys = realsys;

const char *procroot = "";
