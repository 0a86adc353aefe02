// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakesys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/replace.h"
#include "link.h"
#include "linux.h"
#include "platform.h"
#include "sys.h"

namespace fakesys {

// Replaces the system calls behind the tables sys and fops with functions that answer from
// settings a test makes beforehand. Port and privilege calls are answered entirely from these
// globals, while file replacement calls go on to realfileops unless a setting makes them fail.
// Calls that matter to a test pass through note(), so log shows them in the order they came.
// install() must run first, since it resets the settings and fills both tables; uninstall() puts
// the real functions back. inchild() runs a body that may end the process, and pout() and pin()
// reach a simulated link by port address.
std::vector<std::string> log;
std::vector<std::string> said;
// Errno by path, read by both fakes that open by path; an entry of 0 counts as no error.
std::map<std::string, int> openerr;
// Errno by call name, such as "write"; it affects only the fakes that look their name up here.
std::map<std::string, int> fileerr;
int iopermerr;
// Errno by request name as spelled in reqs, such as "PPCLAIM".
std::map<std::string, int> ioctlerr;
// Register values by port address; an address without an entry reads as 0.
std::map<int, int> regs;
// Real, effective and saved id, in that order; gid is laid out the same way.
uid_t uid[3];
gid_t gid[3];
bool dropfails;
std::set<int> closedfds;
int caps;
bool capdropfails;
// Descriptor that also receives each noted line, or -1 for none; inchild() sets it in the child.
int mirror = -1;

namespace {

// The descriptor of each open device, for the reads: the fake port at the
// base of parportN answers regs[base + r].
std::map<int, int> fdbase;

void note(const std::string &s) {
    log.push_back(s);
    // A child's log is lost with its memory, so the line goes straight to the pipe, with no buffer
    // that a fatal signal could discard.
    if (mirror >= 0) {
        std::string l = s + "\n";
        ssize_t w = write(mirror, l.data(), l.size());
        (void)w;
    }
}

std::string hex(int v, int w) {
    char b[16];
    snprintf(b, sizeof b, "%0*X", w, v);
    return b;
}

int fail(int e) {
    errno = e;
    return -1;
}

// Descriptors of files opened for real: every path but a port device's.
std::set<int> realfds;

int fopen_(const char *path, int flags) {
    // Noted before any error is chosen, so a refused open shows in the log too.
    note(std::string("open ") + path);
    auto i = openerr.find(path);
    if (i != openerr.end() && i->second) return fail(i->second);
    if (strncmp(path, "/dev/parport", strlen("/dev/parport")) != 0) {
        int fd = open(path, flags, 0666);
        if (fd >= 0) realfds.insert(fd);
        return fd;
    }
    // "/dev/parport1" gives n = 1 and descriptor 11; nothing is opened for it.
    int n = atoi(path + strlen("/dev/parport"));
    return fdof(n);
}

int fclose_(int fd) {
    // Only descriptors from a real open reach close(); a port's number is made up and could belong
    // to something else in the test process. The real number is kept out of the log because it can
    // differ between runs.
    if (realfds.erase(fd)) {
        note("close file");
        return close(fd);
    }
    note("close " + std::to_string(fd));
    return 0;
}

// One row tells fioctl() how to treat a request's argument. reg is an offset from the port's base,
// and fioctl() uses it only for reads.
struct reqname {
    unsigned long req;
    const char *name;
    int arg;  // 0 none, 1 byte written, 2 byte read, 3 int written
    int reg;  // register read or written
};

const reqname reqs[] = {
    {PPEXCL, "PPEXCL", 0, 0},        {PPCLAIM, "PPCLAIM", 0, 0},        {PPRELEASE, "PPRELEASE", 0, 0},
    {PPSETMODE, "PPSETMODE", 3, 0},  {PPDATADIR, "PPDATADIR", 3, 0},    {PPWDATA, "PPWDATA", 1, 0},
    {PPWCONTROL, "PPWCONTROL", 1, 2}, {PPRDATA, "PPRDATA", 2, 0},       {PPRSTATUS, "PPRSTATUS", 2, 1},
    {PPRCONTROL, "PPRCONTROL", 2, 2},
};

int fioctl(int fd, unsigned long req, void *arg) {
    const reqname *r = nullptr;
    for (const reqname &q : reqs)
        if (q.req == req) r = &q;
    if (!r) {
        note("ioctl " + std::to_string(fd) + " unknown");
        return fail(EINVAL);
    }
    std::string s = "ioctl " + std::to_string(fd) + " " + r->name;
    // Only written values are logged, as in "ioctl 10 PPWDATA 0F"; for a read the argument holds
    // nothing yet.
    if (r->arg == 1) (s += ' ') += hex(*(unsigned char *)arg, 2);
    if (r->arg == 3) (s += ' ') += std::to_string(*(int *)arg);
    note(s);
    auto e = ioctlerr.find(r->name);
    // A chosen error returns before the argument is filled, so the caller's byte stays as it was.
    if (e != ioctlerr.end() && e->second) return fail(e->second);
    if (r->arg == 2) {
        // With a base of 378h, PPRSTATUS (reg 1) reads regs[0x379].
        int a = fdbase[fd] + r->reg;
        *(unsigned char *)arg = (unsigned char)(regs.count(a) ? regs[a] : 0);
    }
    return 0;
}

int fioperm(unsigned long from, unsigned long num, int on) {
    note("ioperm " + hex((int)from, 3) + " " + std::to_string(num) + " " + std::to_string(on));
    return iopermerr ? fail(iopermerr) : 0;
}

int finb(int port) {
    note("inb " + hex(port, 3));
    return regs.count(port) ? regs[port] : 0;
}

// Only recorded: regs does not change, so a later finb() still gives what the test set. The log
// puts the port before the value.
void foutb(int v, int port) { note("outb " + hex(port, 3) + " " + hex(v, 2)); }

int fgetresuid(uid_t *r, uid_t *e, uid_t *s) {
    *r = uid[0], *e = uid[1], *s = uid[2];
    return 0;
}

int fgetresgid(gid_t *r, gid_t *e, gid_t *s) {
    *r = gid[0], *e = gid[1], *s = gid[2];
    return 0;
}

int fsetresuid(uid_t r, uid_t e, uid_t s) {
    note("setresuid " + std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(s));
    // On failure the ids stay unchanged, so fgetresuid() goes on reporting the old ones.
    if (dropfails) return fail(EPERM);
    uid[0] = r, uid[1] = e, uid[2] = s;
    return 0;
}

// dropfails does not apply here; it refuses only the change of user ids.
int fsetresgid(gid_t r, gid_t e, gid_t s) {
    note("setresgid " + std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(s));
    gid[0] = r, gid[1] = e, gid[2] = s;
    return 0;
}

int fsetfifo() {
    note("setfifo");
    return 0;
}

int fmlockall(int flags) {
    std::string s = "mlockall";
    if (flags & MCL_CURRENT) s += " current";
    if (flags & MCL_FUTURE) s += " future";
    note(s);
    return 0;
}

// A clock that moves on by 1 us at every look.
long long fclock() {
    // install() does not reset this, so the time runs on from test to test and only differences
    // mean anything.
    static long long now = 0;
    return now += 1000;
}

void fsay(const char *line) {
    // said holds the messages alone; the note places them among the other calls.
    said.push_back(line);
    note(std::string("say ") + line);
}

int ffdopen(int fd) { return closedfds.count(fd) ? 0 : 1; }

// Only recorded: the test process keeps its own descriptors.
int fdup2(int, int to) {
    note("dup2 to " + std::to_string(to));
    // From here on ffdopen() reports the target as open.
    closedfds.erase(to);
    return to;
}

int fhascaps() {
    note("hascaps");
    return caps;
}

int fdropcaps() {
    note("dropcaps");
    if (capdropfails) return fail(EPERM);
    caps = 0;
    return 0;
}

// The calls of a file replacement, each recorded and then made for real
// unless fileerr names it.
std::map<int, std::string> fdname;

// The rest of a temporary name can vary, so the log shows a fixed pattern that a test can compare.
std::string shown(const std::string &name) { return name.rfind(".kelvor-", 0) == 0 ? ".kelvor-*" : name; }

// Sets errno as the real call would, so the caller has only to return -1.
bool fails(const char *call) {
    auto i = fileerr.find(call);
    if (i == fileerr.end() || !i->second) return false;
    errno = i->second;
    return true;
}

int ffopen(const char *path, int flags, mode_t mode) {
    note(std::string("open ") + path + (flags & O_CREAT ? " creat" : "") + (flags & O_DIRECTORY ? " folder" : ""));
    auto i = openerr.find(path);
    if (i != openerr.end() && i->second) return fail(i->second);
    int fd = realfileops.open(path, flags, mode);
    // Remembered so that fffsync() can log a name instead of a number.
    if (fd >= 0) fdname[fd] = path;
    return fd;
}

int ffopenat(int dir, const char *name, int flags, mode_t mode) {
    note("openat " + shown(name));
    if (fails("openat")) return -1;
    int fd = realfileops.openat(dir, name, flags, mode);
    if (fd >= 0) fdname[fd] = shown(name);
    return fd;
}

int ffclose(int fd) {
    // The system reuses descriptor numbers, so a name left here could be logged for a later file.
    fdname.erase(fd);
    return realfileops.close(fd);
}

int fffstatat(int dir, const char *name, struct stat *st, int flags) {
    note(std::string("fstatat ") + name);
    return realfileops.fstatat(dir, name, st, flags);
}

ssize_t ffreadlink(const char *path, char *b, size_t n) {
    note(std::string("readlink ") + path);
    if (fails("readlink")) return -1;
    return realfileops.readlink(path, b, n);
}

ssize_t ffwrite(int fd, const void *b, size_t n) {
    note("write " + std::to_string(n));
    if (fails("write")) return -1;
    return realfileops.write(fd, b, n);
}

int fffallocate(int fd, off_t off, off_t n) {
    note("fallocate " + std::to_string(n));
    auto i = fileerr.find("fallocate");
    // This call hands back the error number itself rather than -1 with errno, so fails() does not
    // fit.
    if (i != fileerr.end() && i->second) return i->second;
    return realfileops.fallocate(fd, off, n);
}

int ffftruncate(int fd, off_t n) {
    note("ftruncate " + std::to_string(n));
    return realfileops.ftruncate(fd, n);
}

int fffchown(int fd, uid_t u, gid_t g) {
    note("fchown " + std::to_string(u) + " " + std::to_string(g));
    if (fails("fchown")) return -1;
    return realfileops.fchown(fd, u, g);
}

int fffchmod(int fd, mode_t m) {
    char b[16];
    // Octal, as modes are usually written: 0644 is logged as "fchmod 644".
    snprintf(b, sizeof b, "%o", (unsigned)m);
    note(std::string("fchmod ") + b);
    return realfileops.fchmod(fd, m);
}

int fffsetxattr(int fd, const char *name, const void *v, size_t n, int flags) {
    note(std::string("fsetxattr ") + name);
    if (fails("fsetxattr")) return -1;
    return realfileops.fsetxattr(fd, name, v, n, flags);
}

int fffsync(int fd) {
    // The name tells the sync of a file from that of its folder, which makes their order testable.
    note("fsync " + fdname[fd]);
    return realfileops.fsync(fd);
}

int ffrenameat(int from, const char *a, int to, const char *b) {
    note("renameat " + shown(a) + " " + shown(b));
    if (fails("renameat")) return -1;
    return realfileops.renameat(from, a, to, b);
}

int ffunlinkat(int dir, const char *name, int flags) {
    note("unlinkat " + shown(name));
    return realfileops.unlinkat(dir, name, flags);
}

}  // namespace

// Returns what the child noted and stores its wait status. If no pipe can be made, the result is
// empty and status is not written.
std::string inchild(const std::function<void()> &f, int *status) {
    int p[2];
    if (pipe(p) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        rlimit none{0, 0};
        // Some of the signals under test would otherwise leave a core file.
        setrlimit(RLIMIT_CORE, &none);
        mirror = p[1];
        f();
        // exit() rather than _exit(), so that exit handlers run and their calls are noted as well.
        exit(0);
    }
    // While the parent held this end open, the read below would never see the end of the pipe.
    close(p[1]);
    std::string got;
    char b[256];
    // Reads to the end before waiting; a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) got.append(b, (size_t)n);
    close(p[0]);
    waitpid(pid, status, 0);
    return got;
}

// Exit, a fatal error, and every signal that ends a run.
const std::vector<ending> endings = [] {
    // The fields are name, signal and exit status; endby() and endedby() use the status only where
    // the signal is 0.
    std::vector<ending> v = {{"return from main", 0, 0}, {"fatal error", 0, 15}};
    for (const namedsig &s : endsignals()) v.push_back({s.name.c_str(), s.sig, 0});
    return v;
}();

void endby(const ending &e) {
    // Should raise() return, the process leaves by an exit instead, and endedby() then reports a
    // mismatch.
    if (e.sig) raise(e.sig);
    if (e.status) pexit(e.status);
    exit(0);
}

bool endedby(int st, const ending &e) {
    return e.sig ? WIFSIGNALED(st) && WTERMSIG(st) == e.sig : WIFEXITED(st) && WEXITSTATUS(st) == e.status;
}

int fdof(int n) {
    // Device n of the fixture table sits at the base the table gives it.
    int fd = 10 + n;
    // fioctl() needs this base to turn a descriptor into register addresses.
    fdbase[fd] = lptword(n);
    return fd;
}

void install() {
    lptreset();
    log.clear();
    said.clear();
    openerr.clear();
    fileerr.clear();
    fdname.clear();
    ioctlerr.clear();
    regs.clear();
    fdbase.clear();
    iopermerr = 0;
    dropfails = false;
    closedfds.clear();
    caps = 0;
    capdropfails = false;
    mirror = -1;
    // Equal ids throughout: an ordinary user with no privilege to drop, unless the test changes
    // them.
    for (int i = 0; i < 3; i++) uid[i] = gid[i] = 1000;
    // Filled by position, so the order here must follow the members of sysops.
    sys = sysops{fopen_, fclose_, fioctl, fioperm, finb, foutb, fgetresuid, fgetresgid,
                 fsetresuid, fsetresgid, fsetfifo, fmlockall, fsay, fclock,
                 ffdopen, fdup2, fhascaps, fdropcaps};
    // Starting from the real table keeps any member without a fake working.
    fops = realfileops;
    fops.open = ffopen;
    fops.openat = ffopenat;
    fops.close = ffclose;
    fops.fstatat = fffstatat;
    fops.readlink = ffreadlink;
    fops.write = ffwrite;
    fops.fallocate = fffallocate;
    fops.ftruncate = ffftruncate;
    fops.fchown = fffchown;
    fops.fchmod = fffchmod;
    fops.fsetxattr = fffsetxattr;
    fops.fsync = fffsync;
    fops.renameat = ffrenameat;
    fops.unlinkat = ffunlinkat;
}

void uninstall() {
    lptreset();
    sys = realsys;
    fops = realfileops;
    procroot = "";
}

}  // namespace fakesys

proctree::proctree(const std::vector<std::string> &entries, bool driver) {
    if (!driver) {
        // Without the driver the parent folder exists, but no parport folder in it.
        std::filesystem::create_directories(std::filesystem::path(path) / "proc/sys/dev");
        return;
    }
    put("proc/sys/dev/parport/default/timeslice", "200\n");
    // The index gives the port number, and "-" leaves a gap: {"-", X} creates only parport1.
    for (size_t n = 0; n < entries.size(); n++)
        if (entries[n] != "-")
            put("proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr", entries[n]);
}

namespace fakesys {

namespace {

boxlink *linkat(int port, int *reg) {
    for (int k = 0; k < 4; k++) {
        int b = lptword(k);
        // A base of 0 marks an unused entry. With base 378h, port 37Ah matches and gives register
        // 2.
        if (b && port >= b && port <= b + 2) {
            *reg = port - b;
            return lptlink(k);
        }
    }
    return nullptr;
}

}  // namespace

void pout(int port, int v) {
    int r = -1;
    boxlink *l = linkat(port, &r);
    // ASSERT leaves only this function; the caller runs on with the failure recorded.
    ASSERT_NE(l, nullptr) << std::hex << port;
    l->put(r, v);
}

int pin(int port) {
    int r = -1;
    boxlink *l = linkat(port, &r);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Only the status
    // register may be read, as get() takes no register.
    EXPECT_TRUE(l && r == pstatus) << std::hex << port;
    return l ? l->get() : -1;
}

}  // namespace fakesys
