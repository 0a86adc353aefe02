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
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include "../common/common.h"
#include "linux.h"
#include "platform.h"
#include "sys.h"

namespace {

// How a port is reached.
enum { untried, viappdev, direct, unusable };

int base[4];          // LPT1..LPT4 base addresses, 0 = none
bool listed;          // the table has been read
int how[4];           // untried, viappdev, direct or unusable
int fd[4] = {-1, -1, -1, -1};
bool claimed[4];
bool prepped[4];      // opened (or ioperm tried) at set-user-ID start-up
int preperr[4];       // errno of that open, 0 when it succeeded
bool prepio[4];       // direct access granted at start-up
bool hooked;          // lptclose registered for the end of the process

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

// Why the device could not be opened, and what to do about it.
void telloff(int k, int err) {
    if (err == EACCES || err == EPERM) {
        tell(k, "no permission to open the port; join the group lp ('sudo adduser $USER lp', then log in "
                "again) or give your group the port with a udev rule");
    } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
        tell(k, "no ppdev driver for the port; load it with 'sudo modprobe ppdev'");
    } else {
        char b[200];
        snprintf(b, sizeof b, "cannot open the port: %s", strerror(err));
        tell(k, b);
    }
}

void hook() {
    if (!hooked) {
        hooked = true;
        tatexit(lptclose);
    }
}

void shut(int k) {
    if (fd[k] < 0) return;
    if (claimed[k]) sys.ioctl(fd[k], PPRELEASE, nullptr);
    claimed[k] = false;
    sys.close(fd[k]);
    fd[k] = -1;
}

// Claims an opened device for this process alone and sets it up as the box
// needs it: compatibility mode (no IEEE 1284 negotiation, which would
// toggle the lines) and the data lines driven.
bool claim(int k) {
    if (sys.ioctl(fd[k], PPEXCL, nullptr) != 0) {
        char b[200];
        snprintf(b, sizeof b, "cannot ask for the port alone: %s", strerror(errno));
        tell(k, b);
        return false;
    }
    if (sys.ioctl(fd[k], PPCLAIM, nullptr) != 0) {
        int e = errno;
        if (e == ENXIO || e == EBUSY) {
            tell(k, "the port is busy: another driver holds it, most often the printer driver lp; free it "
                    "with 'sudo modprobe -r lp'");
        } else {
            char b[200];
            snprintf(b, sizeof b, "cannot claim the port: %s", strerror(e));
            tell(k, b);
        }
        return false;
    }
    claimed[k] = true;
    int mode = IEEE1284_MODE_COMPAT;
    int dir = 0;
    const char *step = nullptr;
    if (sys.ioctl(fd[k], PPSETMODE, &mode) != 0)
        step = "cannot set compatibility mode";
    else if (sys.ioctl(fd[k], PPDATADIR, &dir) != 0)
        step = "cannot set the data lines to output";
    if (step) {
        char b[200];
        snprintf(b, sizeof b, "%s: %s", step, strerror(errno));
        tell(k, b);
        return false;
    }
    return true;
}

void reach(int k) {
    int err = 0;
    bool io = false;
    hook();
    if (prepped[k]) {
        err = preperr[k];
        io = prepio[k];
    } else {
        char dev[32];
        devname(k, dev, sizeof dev);
        fd[k] = sys.open(dev, O_RDWR | O_CLOEXEC);
        if (fd[k] < 0) {
            err = errno;
            io = sys.ioperm((unsigned long)base[k], 3, 1) == 0;
        }
    }
    if (fd[k] >= 0) {
        if (claim(k)) {
            how[k] = viappdev;
        } else {
            shut(k);
            how[k] = unusable;
        }
    } else if (io) {
        how[k] = direct;
    } else {
        telloff(k, err);
        how[k] = unusable;
    }
}

// The port and register (0 data, 1 status, 2 control) of an address.
int find(int port, int *r) {
    lptread();
    for (int k = 0; k < 4; k++) {
        if (base[k] && port >= base[k] && port <= base[k] + 2) {
            *r = port - base[k];
            if (how[k] == untried) reach(k);
            return k;
        }
    }
    return -1;
}

// A ppdev request that failed in the middle of the run: the port is given
// up with one line, and reads as empty from then on.
void lost(int k) {
    char b[200];
    snprintf(b, sizeof b, "the port stopped answering: %s; it reads as empty from now on", strerror(errno));
    tell(k, b);
    shut(k);
    how[k] = unusable;
}

}  // namespace

void lptread() {
    if (listed) return;
    listed = true;
    for (int k = 0; k < 4; k++) base[k] = readbase(k);
}

void lptprep() {
    lptread();
    for (int k = 0; k < 4; k++) {
        if (!base[k] || prepped[k]) continue;
        prepped[k] = true;
        char dev[32];
        devname(k, dev, sizeof dev);
        fd[k] = sys.open(dev, O_RDWR | O_CLOEXEC);
        preperr[k] = fd[k] < 0 ? errno : 0;
        if (fd[k] < 0) prepio[k] = sys.ioperm((unsigned long)base[k], 3, 1) == 0;
    }
}

void lptclose() {
    for (int k = 0; k < 4; k++) shut(k);
}

void lptreset() {
    lptclose();
    listed = false;
    for (int k = 0; k < 4; k++) {
        base[k] = 0;
        how[k] = untried;
        prepped[k] = prepio[k] = false;
        preperr[k] = 0;
    }
}

int lptword(int k) {
    lptread();
    return k >= 0 && k < 4 ? base[k] : 0;
}

void pout(int port, int v) {
    int r, k = find(port, &r);
    if (k < 0) return;
    unsigned char b = (unsigned char)v;
    if (how[k] == viappdev) {
        // The status register cannot be written; data and control take the
        // raw register value, the port's own line inversions included.
        if (r == 0 && sys.ioctl(fd[k], PPWDATA, &b) != 0) lost(k);
        if (r == 2 && sys.ioctl(fd[k], PPWCONTROL, &b) != 0) lost(k);
    } else if (how[k] == direct) {
        sys.outb(b, port);
    }
}

int pin(int port) {
    int r, k = find(port, &r);
    if (k < 0) return emptybus;
    if (how[k] == viappdev) {
        static const unsigned long req[3] = {PPRDATA, PPRSTATUS, PPRCONTROL};
        unsigned char b = 0;
        if (sys.ioctl(fd[k], req[r], &b) == 0) return b;
        lost(k);
    } else if (how[k] == direct) {
        return sys.inb(port) & 0xFF;
    }
    return r == 1 ? emptystatus : emptybus;
}
