// SPDX-License-Identifier: GPL-2.0-or-later
// The system calls behind the parallel ports and the process set-up of the
// kelvor executable, gathered in one table of function pointers. The program
// runs on the real calls; the tests put recording fakes in their place and
// point the /proc root at a fixture tree.
#pragma once

#include <sys/types.h>

struct sysops {
    int (*open)(const char *path, int flags);  // a file created gets 0666 less the umask
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long req, void *arg);
    int (*ioperm)(unsigned long from, unsigned long num, int on);
    int (*inb)(int port);
    void (*outb)(int v, int port);
    int (*getresuid)(uid_t *r, uid_t *e, uid_t *s);
    int (*getresgid)(gid_t *r, gid_t *e, gid_t *s);
    int (*setresuid)(uid_t r, uid_t e, uid_t s);
    int (*setresgid)(gid_t r, gid_t e, gid_t s);
    int (*setfifo)();  // real-time scheduling (SCHED_FIFO) for this process
    int (*mlockall)(int flags);
    void (*say)(const char *line);  // one diagnostic line on standard error
    long long (*clock)();           // the monotonic clock in ns, for the trace
    int (*fdopen)(int fd);          // whether descriptor fd is open: 1, 0 (EBADF), -1 error
    int (*dup2)(int from, int to);
    int (*hascaps)();               // whether the process holds capabilities: 1, 0, -1 error
    int (*dropcaps)();              // gives up every capability, for good; 0 on success
};

// The calls of a file replacement (replacefile, for the saves) are the
// platform's common table fops (common/replace.h); the tests fake those too.

// The calls in use; they start as realsys.
extern sysops sys;
extern const sysops realsys;

// Prefix of every /proc path read: "" on the machine, a fixture directory in
// the tests.
extern const char *procroot;
