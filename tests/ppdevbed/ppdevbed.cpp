// SPDX-License-Identifier: GPL-2.0-or-later
// ppdevbed: runs a program on a test bed of the Linux parallel-port
// interfaces, with kelvor-sim's emulated programmer box and chip behind them.
//
//   ppdevbed [--nodev=N] [--busy=N] [--fail=N:K] [--cpus=FILE] [SCENARIO] -- PROGRAM ARGS...
//
// The bed is a umockdev test bed: for every port of the scenario's `ports`
// it holds /proc/sys/dev/parport/parportN/base-addr as the kernel writes it
// and a device /dev/parportN, whose ppdev requests this process serves. The
// program runs unmodified under umockdev's preload library (and a small one
// of ours, preload.cpp), and the box
// on the scenario's `box` port sees its register writes at pin level, on the
// real clock. A scenario with sections [LPTn] has a box on each of those
// ports too, each with its own chips, images and records, as the box there
// sees the scenario (emu::boxview): a gang of kelvor's runs, one process a
// box, drives them side by side. At the end the flash images, traces and
// statistics are written as kelvor-sim writes them, and the bed exits with
// the program's status.
//
// Every request travels over a socket to this process and back, some tens
// of microseconds, while a real port access takes about 1 us. So a second
// box and chip (the meter, meter.h) see the same accesses on the bed clock.
// Its figures go into the statistics (bed_...) and its timing violations
// into the one stderr line at the end; a bed of several boxes has a meter
// for each, its line naming the box.
//
// --nodev=N: LPT N is listed but has no device (no ppdev driver);
// --busy=N: another driver holds LPT N, so that the exclusive claim fails;
// --fail=N:K: the K-th register access on LPT N fails, and every request
// after it, as when a port stops answering.
//
// The bed and its program share one CPU, which no other bed of the machine
// has while there are free ones, and a bed of n boxes n CPUs (see cpus);
// --cpus=FILE: the CPUs are shared out among the beds given FILE instead of
// all the machine's.
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <ftw.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <linux/close_range.h>

#include "common/common.h"
#include "emu/scenario.h"
#include "meter.h"
#include "platform.h"
#include "stamps.h"
#include "emu/rig.h"

namespace {

constexpr int bedfail = 15;

// What the command line asks of the ports, per LPT.
bool nodev[4], busy[4];
long long failat[4];  // the register access that fails first, 1-based; 0 none

// A box of the bed: the scenario as it sees it, the rig that answers (the
// box and its chips, on the real clock) and the meter (the same accesses
// on the bed clock, for the figures).
struct station {
    emu::scenario view;
    emu::rig live{"ppdevbed"};
    meter bedclock;
    int lpt = 0;  // its LPT, 1 to 4; 0 for the one station of a bed of one box or none
    UMockdevTestbed *server = nullptr;  // serves its port's requests, in a bed of several boxes
    std::mutex mu;
};
// The boxes in the order of their ports; a bed of one box or none has the
// one station of the scenario as it stands.
std::deque<station> stations;
station *at[4];  // the station that answers each LPT's accesses

// The state of the ports as ppdev keeps it.
struct opener {
    int lpt = 0;
    bool excl = false, claimed = false;
    bool registered = false;  // claimed once: registered with the port until closed
    bool reverse = false;  // data lines set to input
};
std::map<UMockdevIoctlClient *, opener> openers;
UMockdevIoctlClient *holder[4];  // who has claimed each port
long long accesses[4];           // register accesses so far
bool dead[4];                    // the port answers no more

std::atomic<bool> over;  // the program has ended: the machines are closed
// The map of openers. What each port and its openers hold is its station's
// (taken before this one): a bed of several boxes serves their ports side
// by side, and a port without a box answers as the first box's rig has it.
std::mutex mu;

UMockdevTestbed *bed;  // removed with its folder at the end

// Ends the bed with one line on stderr, before the program runs.
void fail(const std::string &text) {
    fprintf(stderr, "ppdevbed: %s\n", text.c_str());
    for (auto &b : stations)
        if (b.server) g_object_unref(b.server);
    if (bed) g_object_unref(bed);
    exit(bedfail);
}

// The argument of a request: the bytes it points to, fetched from the
// program; nullptr when they cannot be.
UMockdevIoctlData *argof(UMockdevIoctlClient *c, size_t len) {
    GError *e = nullptr;
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(c), 0, len, &e);
    if (!d) g_clear_error(&e);
    return d;
}

// One register access of the program: the box on the real clock, the meter
// on the bed clock. Returns the status byte of a read.
int access(int k, int reg, int v) {
    station &b = *at[k];
    int port = b.live.lptword(k) + reg;
    if (reg == 1) {
        b.bedclock.in(port);
        return b.live.in(port);
    }
    b.bedclock.out(port, v);
    b.live.out(port, v);
    return 0;
}

// A register request (PPWDATA, PPWCONTROL, PPRSTATUS) of a claimed port,
// its byte where the argument points, or, sent by the preload (stamps.h),
// carried in the request: a written byte in the argument, the status read
// in the result res.
int regrequest(UMockdevIoctlClient *c, opener &o, unsigned long req, bool carried, long &res) {
    int k = o.lpt;
    accesses[k]++;
    if (failat[k] && accesses[k] >= failat[k]) dead[k] = true;
    if (dead[k]) return EIO;
    UMockdevIoctlData *d = nullptr;
    guint8 v;
    if (carried) {
        UMockdevIoctlData *a = umockdev_ioctl_client_get_arg(c);
        v = a->data_len > 0 ? a->data[0] : 0;
    } else {
        if (!(d = argof(c, 1))) return EFAULT;
        v = d->data[0];
    }
    if (req == PPRSTATUS) {
        v = (guint8)access(k, 1, 0);
        if (d)
            d->data[0] = v;
        else
            res = v;
    } else if (req == PPWDATA) {
        // Lines turned to input float high, whatever the latch holds.
        access(k, 0, o.reverse ? 0xFF : v);
    } else {
        // The PC port driver writes the four output bits of the control
        // register; direction and interrupt enable stay its own.
        access(k, 2, v & 0x0F);
    }
    if (d) g_object_unref(d);
    return 0;
}

// An int argument (PPSETMODE, PPDATADIR).
bool intarg(UMockdevIoctlClient *c, int &v) {
    UMockdevIoctlData *d = argof(c, sizeof(int));
    if (!d) return false;
    memcpy(&v, d->data, sizeof v);
    g_object_unref(d);
    return true;
}

// A ppdev request, answered as the kernel driver answers it; the others
// are not this device's (ENOTTY). res is the request's result when it
// succeeds.
int request(UMockdevIoctlClient *c, opener &o, unsigned long req, long &res) {
    int k = o.lpt;
    if (dead[k]) return EIO;
    bool carried = req == bywdata || req == bywcontrol || req == byrstatus;
    if (carried) req = req == bywdata ? PPWDATA : req == bywcontrol ? PPWCONTROL : PPRSTATUS;
    int v;
    switch (req) {
    case PPEXCL:
        // Exclusive use is asked for before the first claim, which registers
        // the opener with the port; later it is too late.
        if (o.registered) return o.excl ? 0 : EINVAL;
        o.excl = true;
        return 0;
    case PPCLAIM:
        if (o.claimed) return EINVAL;
        // An exclusive opener cannot share the port with another driver.
        if (busy[k] || (holder[k] && holder[k] != c)) return ENXIO;
        holder[k] = c;
        o.claimed = o.registered = true;
        return 0;
    case PPSETMODE:
        return intarg(c, v) ? 0 : EFAULT;
    case PPRELEASE:
    case PPDATADIR:
    case PPWDATA:
    case PPWCONTROL:
    case PPRSTATUS:
        break;
    default:
        return ENOTTY;
    }
    // The rest needs the port claimed.
    if (!o.claimed) return EINVAL;
    switch (req) {
    case PPRELEASE:
        o.claimed = false;
        holder[k] = nullptr;
        return 0;
    case PPDATADIR:
        if (!intarg(c, v)) return EFAULT;
        o.reverse = v != 0;
        return 0;
    case PPWDATA:
    case PPWCONTROL:
    case PPRSTATUS:
    default:
        return regrequest(c, o, req, carried, res);
    }
}

gboolean onioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer lpt) {
    long long arrive = rclockns();
    unsigned long req = umockdev_ioctl_client_get_request(c);
    int k = GPOINTER_TO_INT(lpt);
    std::lock_guard<std::mutex> g(at[k]->mu);
    opener *op;
    {
        std::lock_guard<std::mutex> m(mu);
        op = &openers[c];
    }
    opener &o = *op;
    o.lpt = k;
    int err = EIO;
    long res = 0;
    meter &m = at[k]->bedclock;
    if (!over) {
        m.arrived(arrive);
        err = request(c, o, req, res);
    }
    umockdev_ioctl_client_complete(c, err ? -1 : res, err);
    m.answered(rclockns());
    return TRUE;
}

// A closed device lets its claim go, as the driver does on release.
void onvanished(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer lpt) {
    std::lock_guard<std::mutex> s(at[GPOINTER_TO_INT(lpt)]->mu);
    std::lock_guard<std::mutex> g(mu);
    auto i = openers.find(c);
    if (i == openers.end()) return;
    if (holder[i->second.lpt] == c) holder[i->second.lpt] = nullptr;
    openers.erase(i);
}

void setpath(const std::string &file, const std::string &text) {
    FILE *f = fopen(file.c_str(), "w");
    if (!f || fputs(text.c_str(), f) < 0 || fclose(f) != 0) fail("cannot write " + file + ": " + strerror(errno));
}

// The ports as a PC with parport_pc and ppdev shows them. The bed's folder
// is readable by all, and each device belongs to the group lp with mode
// 0660 as on Debian, so that an ordinary user meets the same rights.
void makebed(UMockdevTestbed *tb, const std::string &root, const emu::scenario &s) {
    chmod(root.c_str(), 0755);
    group *lp = getgrnam("lp");
    for (int k = 0; k < 4; k++) {
        if (!s.ports[k]) continue;
        std::string n = std::to_string(k), dir = root + "/proc";
        mkdir(dir.c_str(), 0755);
        for (const char *d : {"/sys", "/dev", "/parport"}) mkdir((dir += d).c_str(), 0755);
        mkdir((dir += "/parport" + n).c_str(), 0755);
        setpath(dir + "/base-addr", std::to_string(s.ports[k]) + "\t" + std::to_string(s.ports[k] + 0x400) + "\n");
        if (nodev[k]) continue;
        std::string dev = "/dev/parport" + n;
        std::string desc = "P: /devices/pnp0/00:0" + n + "/ppdev/parport" + n + "\nN: parport" + n +
                           "\nE: DEVNAME=" + dev + "\nE: SUBSYSTEM=ppdev\nE: MAJOR=99\nE: MINOR=" + n + "\n";
        GError *e = nullptr;
        if (!umockdev_testbed_add_from_string(tb, desc.c_str(), &e)) fail(std::string("umockdev: ") + e->message);
        UMockdevIoctlBase *h = umockdev_ioctl_base_new();
        g_signal_connect(h, "handle-ioctl", G_CALLBACK(onioctl), GINT_TO_POINTER(k));
        g_signal_connect(h, "client-vanished", G_CALLBACK(onvanished), GINT_TO_POINTER(k));
        UMockdevTestbed *srv = at[k]->lpt == k + 1 && at[k]->server ? at[k]->server : tb;
        if (!umockdev_testbed_attach_ioctl(srv, dev.c_str(), h, &e)) fail(std::string("umockdev: ") + e->message);
        g_object_unref(h);
        if (srv != tb) {
            gchar *sr = umockdev_testbed_get_root_dir(srv);
            std::string from = std::string(sr) + "/ioctl" + dev, to = root + "/ioctl" + dev;
            g_free(sr);
            mkdir((root + "/ioctl").c_str(), 0755);
            mkdir((root + "/ioctl/dev").c_str(), 0755);
            if (symlink(from.c_str(), to.c_str()) != 0) fail("cannot link " + to + ": " + strerror(errno));
        }
        char pty[256] = {};
        if (lp && readlink((root + dev).c_str(), pty, sizeof pty - 1) > 0 && chown(pty, 0, lp->gr_gid) == 0)
            chmod(pty, 0660);
        // umockdev's preload connects to the device's socket even when the
        // open was refused, and ends the program when it cannot: the socket
        // is for everyone, the device's own rights decide.
        chmod((root + "/ioctl" + dev).c_str(), 0666);
    }
}

std::string self() {
    char b[4096] = {};
    if (readlink("/proc/self/exe", b, sizeof b - 1) <= 0) fail("cannot find its own executable");
    return b;
}

// What the program would start with outside the bed: the signals ignored
// and blocked, and the descriptors open, when the bed started. Whatever
// the bed and its libraries change or open later (GLib ignores SIGPIPE;
// the image, the bed's pseudo-terminals) stays the bed's.
struct {
    bool ignored[NSIG];
    sigset_t mask;
    std::vector<int> fds;  // ascending
} outside;

// Standard input, output and error made sure open, on /dev/null where one
// is closed: umockdev's socket to the bed would otherwise take its number in
// the program, and what the program writes there (its console text) would
// reach the bed as requests, which umockdev ends on.
void stdopen() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int n = open("/dev/null", O_RDWR);
        if (n < 0) fail(std::string("cannot open /dev/null: ") + strerror(errno));
        if (n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

void takeoutside() {
    stdopen();
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        outside.ignored[sig] = sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
    }
    sigprocmask(SIG_SETMASK, nullptr, &outside.mask);
    if (DIR *d = opendir("/proc/self/fd")) {
        for (dirent *e; (e = readdir(d));)
            if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) outside.fds.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::sort(outside.fds.begin(), outside.fds.end());
}

// Descriptors lo to hi to be closed when the program starts.
void cloexec(unsigned lo, unsigned hi) {
    if (lo > hi || syscall(SYS_close_range, lo, hi, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (unsigned fd = lo; fd <= hi && fd < 1u << 16; fd++) fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}

// In the program's process before it starts: the signals and the
// descriptors as they were outside.
void asoutside() {
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, outside.ignored[sig] ? SIG_IGN : SIG_DFL);
    sigprocmask(SIG_SETMASK, &outside.mask, nullptr);
    unsigned lo = 0;
    for (int fd : outside.fds) {
        if (unsigned(fd) > lo) cloexec(lo, unsigned(fd) - 1);
        lo = unsigned(fd) + 1;
    }
    cloexec(lo, ~0u);
}

pid_t child;
volatile sig_atomic_t pending;  // a signal to pass on that came before the program started
int parent = -1;  // the pipe to the bed's parent side (see supervise)

void forward(int sig) {
    if (child > 0)
        kill(child, sig);
    else
        pending = sig;
}

// A line for the bed's parent side; once it is gone, there is no one to tell.
void tell(const std::string &line) {
    std::string l = line + "\n";
    if (parent >= 0 && write(parent, l.data(), l.size()) < 0) parent = -1;
}

// Runs argv under the preload libraries and waits for it. The program gets
// no direct port access (CAP_SYS_RAWIO is dropped), whatever its user:
// the bed cannot serve in and out instructions, and they would reach the
// machine's real ports. Timer slack is 1 ns, as for a real-time task: the
// preload pauses once in every request, and the default 50 us slack would
// double the transport. Otherwise the program starts as it would outside.
int run(char **argv) {
    std::string lib = self();
    lib = lib.substr(0, lib.rfind('/')) + "/libppdevbed-preload.so";
    std::string pre = lib + ":libumockdev-preload.so.0";
    if (const char *o = getenv("LD_PRELOAD"); o && *o) pre += std::string(":") + o;
    std::string asan = "verify_asan_link_order=0";
    if (const char *o = getenv("ASAN_OPTIONS"); o && *o) asan = std::string(o) + ":" + asan;
    if (pending) return 128 + pending;
    fflush(nullptr);
    child = fork();
    if (child < 0) fail(std::string("cannot start the program: ") + strerror(errno));
    if (child == 0) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
        setenv("LD_PRELOAD", pre.c_str(), 1);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        asoutside();
        execvp(argv[0], argv);
        fprintf(stderr, "ppdevbed: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    tell("program " + std::to_string(child));
    if (pending) kill(child, pending);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A bed folder of umockdev's, removed with all it holds.
void removebed(const std::string &root) {
    const char *tmp = getenv("TMPDIR");
    std::string in = std::string(tmp && *tmp ? tmp : "/tmp") + "/umockdev.";
    if (root.rfind(in, 0) != 0 || root.find("/..") != std::string::npos) return;
    nftw(
        root.c_str(),
        [](const char *p, const struct stat *, int kind, FTW *) { return (kind == FTW_DP ? rmdir(p) : unlink(p)), 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

pid_t worker;

void toworker(int sig) {
    if (worker > 0) kill(worker, sig);
}

// The bed's parent side: the process started as ppdevbed, whose child (the
// worker) holds the bed, serves the requests and runs the program. It
// passes SIGTERM and SIGHUP on to the worker and ends with its status. When
// the worker is killed (SIGKILL too), the program is ended (it is this
// side's child then) and the bed's folders, which the worker named (one,
// and one more for each box of a bed of several), removed. When this side
// is killed, the worker gets SIGTERM, passes it on to the program and
// cleans up as on any SIGTERM. When both are killed at once (a SIGKILL of
// the process group, say), nothing of the bed runs any more: its folders
// stay in /tmp (umockdev.XXXXXX), and so does the program.
int supervise(int from) {
    signal(SIGTERM, toworker);
    signal(SIGHUP, toworker);
    std::vector<std::string> roots;  // the bed's folders, the program's first
    std::string said;
    pid_t program = 0;
    char b[512];
    for (;;) {
        ssize_t n = read(from, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(b, size_t(n));
        for (size_t e; (e = said.find('\n')) != std::string::npos; said.erase(0, e + 1)) {
            std::string l = said.substr(0, e);
            if (l.rfind("root ", 0) == 0) roots.push_back(l.substr(5));
            if (l.rfind("program ", 0) == 0) program = pid_t(atol(l.c_str() + 8));
        }
    }
    close(from);
    int st = 0;
    while (waitpid(worker, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFSIGNALED(st)) return WIFEXITED(st) ? WEXITSTATUS(st) : bedfail;
    int sig = WTERMSIG(st);
    std::string done;
    if (program > 0 && waitpid(program, nullptr, WNOHANG) == 0) {
        // Orphaned, the program is this side's child: it cannot be another.
        kill(program, SIGTERM);
        for (int k = 0; k < 200 && waitpid(program, nullptr, WNOHANG) == 0; k++) usleep(10000);
        if (waitpid(program, nullptr, WNOHANG) == 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        done = "the program ended, ";
    }
    struct stat sb;
    std::string folders;
    for (auto &root : roots) {
        if (lstat(root.c_str(), &sb) != 0) continue;
        removebed(root);
        folders += std::string(folders.empty() ? "" : ", ") + "its folder " + root +
                   (lstat(root.c_str(), &sb) == 0 ? " could not be removed" : " removed");
    }
    done += folders.empty() ? "no folder left" : folders;
    fprintf(stderr, "ppdevbed: the bed ended on signal %d (%s): %s\n", sig, strsignal(sig), done.c_str());
    return 128 + sig;
}

// Starts the worker; returns in it, with the pipe to this side in parent,
// and ends here with the worker's status.
void split() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail(std::string("cannot make a pipe: ") + strerror(errno));
    prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0, 0, 0);
    pid_t me = getpid();
    fflush(nullptr);
    worker = fork();
    if (worker < 0) fail(std::string("cannot start the bed: ") + strerror(errno));
    if (worker > 0) {
        close(p[1]);
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        exit(supervise(p[0]));
    }
    close(p[0]);
    parent = p[1];
    prctl(PR_SET_CHILD_SUBREAPER, 0UL, 0, 0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (getppid() != me) raise(SIGTERM);
}

int lptarg(const char *v, const char *opt, bool more) {
    if (v[0] < '1' || v[0] > '4' || (v[1] && !(more && v[1] == ':')))
        fail(std::string("bad value for ") + opt + ": " + v);
    return v[0] - '1';
}

// The file whose bytes stand for the machine's CPUs, locked by the beds
// that run on them (open file description locks, which the bed's processes
// share and which go with the last of them, however it ends).
std::string cpufile = "/tmp/ppdevbed.cpus";
int cpulock = -1;  // held for as long as the bed runs; never the program's
std::vector<int> boxcpus;  // the CPUs taken, ascending: the k-th box's is the k-th

// Puts the bed and, through it, the program on one CPU of those the bed may
// use. A request wakes the bed and its answer the program: on one CPU
// neither wake-up crosses to another core, which makes a run about twice
// as fast. Each bed takes the first CPU that no other bed holds; when
// every one is held (more beds than CPUs), the first that holds the fewest
// beds, as byte SLOT x CPU_SETSIZE + CPU of the file stands for the
// SLOT-th bed on that CPU. So two beds, and their programs' busy waits,
// share a CPU only when they must. A bed of n boxes, whose programs drive
// them side by side (a gang's runs), takes n CPUs so, and the bed and its
// programs run on those. Without the file the bed stays where it was
// started.
void cpus(int n) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    n = std::min(n, CPU_COUNT(&allowed));
    // Not created where it exists: a file of another user in /tmp may
    // not be opened with O_CREAT.
    int fd = open(cpufile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fd = open(cpufile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) fchmod(fd, 0666);
    }
    if (fd < 0) return;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    for (int slot = 0; slot < 64 && CPU_COUNT(&mine) < n; slot++) {
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&mine) < n; cpu++) {
            if (!CPU_ISSET(cpu, &allowed) || CPU_ISSET(cpu, &mine)) continue;
            struct flock l = {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            l.l_start = off_t(slot) * CPU_SETSIZE + cpu;
            l.l_len = 1;
            if (fcntl(fd, F_OFD_SETLK, &l) == 0) CPU_SET(cpu, &mine);
        }
    }
    if (CPU_COUNT(&mine) == 0 || sched_setaffinity(0, sizeof mine, &mine) != 0) {
        close(fd);
        return;
    }
    cpulock = fd;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &mine)) boxcpus.push_back(cpu);
}

// The records named at top level, in the view of the top level's box in a
// bed of several, with the box's port in their names, as kelvor-sim names
// them for a gang ("stats.txt" -> "stats-LPT1.txt"); a section's own keep
// theirs.
void tagrecords(emu::scenario &v) {
    std::string tag = "LPT" + std::to_string(v.boxlpt);
    for (std::string *r : {&v.trace, &v.stats, &v.vcd}) {
        std::vector<char> b(r->size() + tag.size() + 2);
        if (!r->empty() && boxfile(r->c_str(), tag.c_str(), b.data(), b.size())) *r = b.data();
    }
}

[[noreturn]] void usage() {
    fprintf(stderr, "usage: ppdevbed [--nodev=N] [--busy=N] [--fail=N:K] [--cpus=FILE] [SCENARIO] -- PROGRAM ARGS...\n");
    exit(bedfail);
}

void check(const emu::scenario &s) {
    if (const char *k = emu::pconly(s))
        fail(s.file + ": key '" + k +
             "' has no place on the test bed: the program there has the machine's own keyboard, heap and "
             "random source");
    if (s.chip.strict)
        fail(s.file + ": timing = strict cannot be kept on the test bed, where the transport stretches every port "
                      "access (use report)");
}

}  // namespace

int main(int argc, char **argv) {
    takeoutside();
    int a = 1;
    for (; a < argc && strncmp(argv[a], "--", 2) == 0 && argv[a][2]; a++) {
        const char *o = argv[a];
        if (strncmp(o, "--nodev=", 8) == 0) {
            nodev[lptarg(o + 8, "--nodev", false)] = true;
        } else if (strncmp(o, "--busy=", 7) == 0) {
            busy[lptarg(o + 7, "--busy", false)] = true;
        } else if (strncmp(o, "--fail=", 7) == 0) {
            // N:K, K the decimal count of a long long, from 1.
            int k = lptarg(o + 7, "--fail", true);
            const char *c = o + 9;
            char *end = nullptr;
            errno = 0;
            long long n = o[8] == ':' && *c >= '0' && *c <= '9' ? strtoll(c, &end, 10) : 0;
            if (n < 1 || errno == ERANGE || *end) fail(std::string("bad value for --fail: ") + (o + 7));
            failat[k] = n;
        } else if (strncmp(o, "--cpus=", 7) == 0 && o[7]) {
            cpufile = o + 7;
        } else {
            usage();
        }
    }
    emu::scenario s;
    std::string err;
    const char *file = a < argc && strcmp(argv[a], "--") != 0 ? argv[a++] : nullptr;
    if (!emu::scenarioof(file, s, err)) fail(err);
    check(s);
    if (a >= argc || strcmp(argv[a], "--") != 0 || a + 1 >= argc) usage();
    s.virtclock = false;
    std::vector<int> lpts = emu::boxports(s);
    if (lpts.size() < 2) {
        station &b = stations.emplace_back();
        b.view = lpts.empty() ? s : emu::boxview(s, lpts[0]);
        b.view.virtclock = false;
    }
    for (size_t k = 0; lpts.size() > 1 && k < lpts.size(); k++) {
        station &b = stations.emplace_back();
        b.view = emu::boxview(s, lpts[k]);
        b.view.virtclock = false;
        b.lpt = lpts[k];
        check(b.view);
        // The scenario's signal is the PC's: it comes once, with the
        // accesses of the top level's box, else of the first.
        bool sends = lpts[k] == s.boxlpt || (k == 0 && std::find(lpts.begin(), lpts.end(), s.boxlpt) == lpts.end());
        if (!sends) b.view.sig = 0;
        if (lpts[k] == s.boxlpt) tagrecords(b.view);
    }
    // A port without a box answers as the first box's rig has it.
    for (int k = 0; k < 4; k++) at[k] = &stations[0];
    for (auto &b : stations)
        if (b.lpt) at[b.lpt - 1] = &b;
    // Before the bed's threads and processes, which inherit the CPUs.
    cpus(int(stations.size()));
    signal(SIGTERM, forward);
    signal(SIGHUP, forward);
    split();
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    bed = umockdev_testbed_new();
    gchar *r = umockdev_testbed_get_root_dir(bed);
    std::string root = r;
    g_free(r);
    tell("root " + root);
    // A bed of several boxes serves each box's port on a thread of its own,
    // that of a umockdev test bed more (which the bed's folder links its
    // device's socket to, see makebed), on the box's CPU, which the thread
    // takes from the one that starts it. umockdev sets UMOCKDEV_DIR to the
    // newest bed's folder: the program's is the first.
    cpu_set_t was;
    sched_getaffinity(0, sizeof was, &was);
    for (size_t k = 0; k < stations.size(); k++) {
        station &b = stations[k];
        if (!b.lpt) continue;
        if (k < boxcpus.size()) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(boxcpus[k], &one);
            sched_setaffinity(0, sizeof one, &one);
        }
        b.server = umockdev_testbed_new();
        sched_setaffinity(0, sizeof was, &was);
        gchar *sr = umockdev_testbed_get_root_dir(b.server);
        tell(std::string("root ") + sr);
        g_free(sr);
    }
    setenv("UMOCKDEV_DIR", root.c_str(), 1);
    // Every box's files checked before any is made.
    for (auto &b : stations)
        if (!b.live.prepare(b.view, err)) fail(err);
    for (size_t k = 0; k < stations.size(); k++) {
        station &b = stations[k];
        if (!b.live.take(err, true) || !b.bedclock.open(b.view, root, int(k), err)) fail(err);
        // The scenario's signal goes to the program, which waits for the
        // answer to the request it came with.
        b.live.send = forward;
    }
    for (int k = 0; k < 4; k++) at[k]->bedclock.serves(k);
    // The program that opens a box's port moves to the box's CPU, beside
    // the thread that serves it: the runs of a gang, one a box, go side by
    // side as the run of a bed of one box goes.
    for (size_t k = 0; k < stations.size() && k < boxcpus.size(); k++)
        if (stations[k].lpt) stations[k].bedclock.movesto(stations[k].lpt - 1, boxcpus[k]);
    makebed(bed, root, s);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int st = run(argv + a + 1);

    std::vector<std::string> summaries;
    over = true;
    for (auto &b : stations) {
        std::lock_guard<std::mutex> g(b.mu);
        b.live.finish(false);
        summaries.push_back(b.bedclock.summary());
    }
    for (size_t k = 0; k < stations.size(); k++) {
        const station &b = stations[k];
        if (!summaries[k].empty() && b.lpt) summaries[k] += " (the box on LPT" + std::to_string(b.lpt) + ")";
        if (b.view.stats.empty()) continue;
        std::string lines = stations[k].bedclock.stats();
        FILE *f = fopen(b.view.stats.c_str(), "a");
        if (!f || fputs(lines.c_str(), f) < 0 || fclose(f) != 0)
            fprintf(stderr, "ppdevbed: cannot write %s: %s\n", b.view.stats.c_str(), strerror(errno));
    }
    for (auto &l : summaries)
        if (!l.empty()) fprintf(stderr, "%s\n", l.c_str());
    for (auto &b : stations)
        if (b.server) g_object_unref(b.server);
    g_object_unref(bed);
    return st;
}
