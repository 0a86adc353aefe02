// SPDX-License-Identifier: GPL-2.0-or-later
// A recording stand-in for the system calls of the Linux platform, and
// fixture /proc trees.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support.h"

namespace fakesys {

// Every call, one line each: "open /dev/parport0" (a path other than a port
// device's is opened for real, and its close is "close file"), "ioctl 10 PPCLAIM",
// "ioctl 10 PPWDATA 05", "ioperm 378 3 1", "outb 378 05", "inb 379",
// "setresuid 1000 1000 1000", "setfifo", "mlockall current future",
// "dup2 to 1" (a descriptor made a copy of another one), "hascaps",
// "dropcaps".
extern std::vector<std::string> log;
// The calls of a file replacement (common/replace.h) go into the same log,
// each passed on to the real call: "open PATH" (" creat" when it may make
// the file), "open FOLDER folder", "readlink /proc/self/fd/N", "openat NAME"
// in a folder, "fstatat NAME", "write N", "fallocate N", "ftruncate N",
// "fchown UID GID", "fchmod MODE" (octal), "fsetxattr NAME", "fsync NAME"
// (the name the descriptor was opened by), "renameat FROM TO", "unlinkat
// NAME". A temporary file's name stands as ".kelvor-*".
// The diagnostic lines said.
extern std::vector<std::string> said;

// How the calls answer; 0 is success, anything else the errno of a failure.
extern std::map<std::string, int> openerr;        // by path; a path not here opens
extern std::map<std::string, int> fileerr;        // a replacement's call that fails, by name ("fallocate")
extern int iopermerr;
extern std::map<std::string, int> ioctlerr;       // by request name ("PPCLAIM")
extern std::map<int, int> regs;                   // what a port read gives, by address
extern uid_t uid[3];                              // real, effective, saved
extern gid_t gid[3];
extern bool dropfails;                            // setresuid fails
extern std::set<int> closedfds;                   // standard descriptors closed at the start
extern int caps;                                  // 1: the process holds capabilities
extern bool capdropfails;                         // giving them up fails

// Mirror of every log line to this descriptor when >= 0 (for forked
// children); the line ends with '\n'.
extern int mirror;

// Puts the fake in place of the real calls, with everything answering
// success and the ids those of an ordinary user.
// An access at a register address, as the trace records it: through the
// link of the listed port it belongs to (link.h), which reads the status
// register only.
void pout(int port, int v);
int pin(int port);

void install();
// The real calls back, the platform's ports forgotten.
void uninstall();

// The file descriptor the fake gives /dev/parportN.
int fdof(int n);

// Runs f in a forked child without core dumps, whose log is mirrored to
// this process, and which exits with 0 when f returns. Returns the child's
// log, one line each, and its wait status in *status.
std::string inchild(const std::function<void()> &f, int *status);

// The ways a process ends: returning from main (exit 0), a fatal error
// (pexit 15), and each fatal signal.
struct ending {
    const char *name;
    int sig;     // 0: exit with status
    int status;
};
extern const std::vector<ending> endings;
// Ends this process that way; whether a wait status is that end.
[[noreturn]] void endby(const ending &e);
bool endedby(int status, const ending &e);

}  // namespace fakesys

// A /proc tree with base-addr files: entries[n] is the text of parportN, an
// entry holding "-" stands for a missing port directory. Without the
// driver (driver false) there is no /proc/sys/dev/parport at all.
struct proctree : tmpdir {
    proctree(const std::vector<std::string> &entries, bool driver = true);
};
