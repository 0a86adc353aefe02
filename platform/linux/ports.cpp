// SPDX-License-Identifier: GPL-2.0-or-later
// Parallel ports of a Linux PC.
//
// The kernel's list of parallel ports stands in for the BIOS table. Each
// listed port is opened on its first access: through the ppdev driver
// (/dev/parportN, claimed exclusively, compatibility mode, data lines
// forward) when it can be opened, else by direct register access (ioperm)
// when the process may have it. A port that can be used neither way gets
// one line on standard error that says why and what to do, and from then
// on reads as a port with nothing on it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include "common/common.h"
#include "linux/linux.h"
#include "link.h"
#include "linux/sys.h"
#include "platform.h"

namespace {

// How a port is reached.
enum { untried, viappdev, direct, unusable };

// One parallel port: where it is, how it is reached, its device.
struct lpt {
    int base = 0;          // base address, 0 = none
    int how = untried;     // untried, viappdev, direct or unusable
    int fd = -1;           // the device, -1 while not open
    bool claimed = false;  // the device is claimed for this process
    bool opened = false;   // the device's open (and ioperm where it failed) is done
    int openerr = 0;       // errno of that open, 0 when it succeeded
    bool io = false;       // direct access granted instead
    bool lost = false;     // a request failed in the run: reads are empty since
};

lpt lpts[4];  // LPT1..LPT4
bool listed;  // the table has been read
bool hooked;  // lptclose registered for the end of the process

// What a port with nothing on it reads: the status lines float high apart
// from BUSY, whose inverted bit reads 0, so the loop-back test fails.
constexpr int emptystatus = 0x7F;
constexpr int emptybus = 0xFF;

// The first number of a base-addr entry, decimal; 0 unless it is a 16-bit
// port address.
int parse(const char *s) {
    while (*s == ' ' || *s == '\t') s++;
    if (*s < '0' || *s > '9') return 0;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > 0xFFFF) return 0;
    }
    if (*s && *s != ' ' && *s != '\t' && *s != '\n') return 0;
    return (int)v;
}

int readbase(int k) {
    char path[4096];
    snprintf(path, sizeof path, "%s/proc/sys/dev/parport/parport%d/base-addr", procroot, k);
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    char line[128];
    int v = fgets(line, sizeof line, f) ? parse(line) : 0;
    fclose(f);
    return v;
}

void devname(int k, char *b, size_t n) { snprintf(b, n, "/dev/parport%d", k); }

void tell(int k, const char *what) {
    char b[400], dev[32];
    devname(k, dev, sizeof dev);
    snprintf(b, sizeof b, "kelvor: LPT%d (%s): %s", k + 1, dev, what);
    sys.say(b);
}

// What failed, and the system's word for why.
void tellerr(int k, const char *what, int err) {
    char b[200];
    snprintf(b, sizeof b, "%s: %s", what, strerror(err));
    tell(k, b);
}

// Why the device could not be opened, and what to do about it.
void telloff(int k, int err) {
    if (err == EACCES || err == EPERM) {
        tell(k, "no permission to open the port; join the group lp ('sudo adduser $USER lp', then log in "
                "again) or give your group the port with a udev rule");
    } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
        tell(k, "no ppdev driver for the port; load it with 'sudo modprobe ppdev'");
    } else {
        tellerr(k, "cannot open the port", err);
    }
}

void hook() {
    if (!hooked) {
        hooked = true;
        endhook(lptclose);
    }
}

void shut(lpt &p) {
    if (p.fd < 0) return;
    if (p.claimed) sys.ioctl(p.fd, PPRELEASE, nullptr);
    p.claimed = false;
    sys.close(p.fd);
    p.fd = -1;
}

// Opens the device of the port, and where it cannot be opened asks for
// direct access to the registers instead. At a set-user-ID start-up this
// happens while the privileges last; otherwise on the first access.
void tryopen(int k) {
    lpt &p = lpts[k];
    char dev[32];
    devname(k, dev, sizeof dev);
    p.opened = true;
    p.fd = sys.open(dev, O_RDWR | O_CLOEXEC);
    p.openerr = p.fd < 0 ? errno : 0;
    p.io = p.fd < 0 && sys.ioperm((unsigned long)p.base, 3, 1) == 0;
}

// Claims an opened device for this process alone and sets it up as the box
// needs it: compatibility mode (no IEEE 1284 negotiation, which would
// toggle the lines) and the data lines driven.
bool claim(int k) {
    lpt &p = lpts[k];
    if (sys.ioctl(p.fd, PPEXCL, nullptr) != 0) {
        tellerr(k, "cannot ask for the port alone", errno);
        return false;
    }
    if (sys.ioctl(p.fd, PPCLAIM, nullptr) != 0) {
        int e = errno;
        if (e == ENXIO || e == EBUSY) {
            tell(k, "the port is busy: another driver or program holds it, most often the printer driver lp; free it "
                    "with 'sudo modprobe -r lp'");
        } else {
            tellerr(k, "cannot claim the port", e);
        }
        return false;
    }
    p.claimed = true;
    int mode = IEEE1284_MODE_COMPAT;
    int dir = 0;
    const char *step = nullptr;
    if (sys.ioctl(p.fd, PPSETMODE, &mode) != 0)
        step = "cannot set compatibility mode";
    else if (sys.ioctl(p.fd, PPDATADIR, &dir) != 0)
        step = "cannot set the data lines to output";
    if (step) {
        tellerr(k, step, errno);
        return false;
    }
    return true;
}

void reach(int k) {
    lpt &p = lpts[k];
    hook();
    if (!p.opened) tryopen(k);
    if (p.fd >= 0) {
        if (claim(k)) {
            p.how = viappdev;
        } else {
            shut(p);
            p.how = unusable;
        }
    } else if (p.io) {
        p.how = direct;
    } else {
        telloff(k, p.openerr);
        p.how = unusable;
    }
}

// A ppdev request that failed in the middle of the run: the port is given
// up with one line, and reads as empty from then on.
void lost(int k) {
    char b[200];
    snprintf(b, sizeof b, "the port stopped answering: %s; it reads as empty from now on", strerror(errno));
    tell(k, b);
    shut(lpts[k]);
    lpts[k].how = unusable;
    lpts[k].lost = true;
}

}  // namespace

void lptread() {
    if (listed) return;
    listed = true;
    for (int k = 0; k < 4; k++) lpts[k].base = readbase(k);
}

void lptprep() {
    lptread();
    for (int k = 0; k < 4; k++)
        if (lpts[k].base && !lpts[k].opened) tryopen(k);
}

void lptclose() {
    for (lpt &p : lpts) shut(p);
}

void lptreset() {
    lptclose();
    listed = false;
    for (lpt &p : lpts) p = lpt{};
}

int lptword(int k) {
    lptread();
    return k >= 0 && k < 4 ? lpts[k].base : 0;
}

const char *noporthint() {
    return "the kernel lists no parallel port (/proc/sys/dev/parport): load its drivers with 'sudo modprobe "
           "parport_pc ppdev'; a PCIe or ExpressCard port card works through them, a USB-to-parallel printer "
           "adapter does not, as it passes print jobs and gives no access to the port's lines";
}

namespace {

// The port's register r (pdata, pstatus, pctl), reached on its first access.
void regput(int k, int r, int v) {
    lpt &p = lpts[k];
    if (p.how == untried) reach(k);
    unsigned char b = (unsigned char)v;
    if (p.how == viappdev) {
        // The status register cannot be written; data and control take the
        // raw register value, the port's own line inversions included.
        if (r == pdata && sys.ioctl(p.fd, PPWDATA, &b) != 0) lost(k);
        if (r == pctl && sys.ioctl(p.fd, PPWCONTROL, &b) != 0) lost(k);
    } else if (p.how == direct) {
        sys.outb(b, p.base + r);
    }
}

int regget(int k, int r) {
    lpt &p = lpts[k];
    if (p.how == untried) reach(k);
    if (p.how == viappdev) {
        static const unsigned long req[3] = {PPRDATA, PPRSTATUS, PPRCONTROL};
        unsigned char b = 0;
        if (sys.ioctl(p.fd, req[r], &b) == 0) return b;
        lost(k);
    } else if (p.how == direct) {
        return sys.inb(p.base + r) & 0xFF;
    }
    return r == pstatus ? emptystatus : emptybus;
}

// The link to the box on one port. Every access the program makes goes
// into the trace, at the register's address, with what it wrote or what it
// got, whatever became of it on the way. An access ends whole: a fatal
// signal that comes meanwhile ends the run after it, with the access done
// and recorded.
struct lptport final : boxlink {
    int k = 0;
    char tag[8] = "", full[48] = "";
    void put(int reg, int v) override {
        endhold();
        regput(k, reg, v);
        traceio(false, lpts[k].base + reg, v);
        endgo();
    }
    int get() override {
        endhold();
        int v = regget(k, pstatus);
        traceio(true, lpts[k].base + pstatus, v);
        endgo();
        return v;
    }
    bool lost() override { return lpts[k].lost; }
    const char *port() const override { return tag; }
    const char *name() const override { return full; }
};

lptport links[4];

}  // namespace

boxlink *lptlink(int k) {
    lptread();
    if (k < 0 || k >= 4 || !lpts[k].base) return nullptr;
    lptport &l = links[k];
    l.k = k;
    char dev[32];
    devname(k, dev, sizeof dev);
    snprintf(l.tag, sizeof l.tag, "LPT%d", k + 1);
    snprintf(l.full, sizeof l.full, "LPT%d (%s)", k + 1, dev);
    return &l;
}
