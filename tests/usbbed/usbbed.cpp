// SPDX-License-Identifier: GPL-2.0-or-later
// usbbed: runs a program on a test bed of a PC with no parallel port and an
// FTDI FT232H on USB, whose pins drive kelvor-sim's emulated programmer box
// and chip.
//
//   usbbed [OPTIONS] [SCENARIO] -- PROGRAM ARGS...
//
// The bed is a umockdev test bed of usbdevfs: each bridge is a USB device
// in sysfs (its attributes and descriptors, as the kernel shows an FT232H)
// with a node /dev/bus/usb/001/NNN whose requests this process serves: the
// control requests, and the bulk endpoints into the emulated chip
// (ft232h.h). The program runs unmodified under umockdev's preload library
// and ppdevbed's, which keeps the machine's own parallel ports out of its
// sight. The first bridge's cable goes to the box of the scenario; the box
// and chip run on the virtual clock, which the bridge moves on by what its
// commands take and by a round trip for each bulk IN that carries answers.
// A scenario of several boxes (sections [LPTn]) has one behind each bridge,
// each box with its own chips, images, records and clock, for a gang of
// kelvor's runs, one process a bridge. At the end the flash images, traces
// and statistics are written as kelvor-sim writes them (the statistics with
// the bridges' figures, bed_...), one stderr line names what the program
// did that a real FT232H would not take, and the bed exits with the
// program's status.
//
// Options:
//   --bridges=N   N FT232H on the bus (0 to 4, default 1), with the serial
//                 numbers FT1KELVOR to FT4KELVOR (--port=ftdi:s:0403:6014:
//                 FT2KELVOR is the second); the box is on the first. With
//                 a scenario of several boxes, bridge k drives the k-th in
//                 the order of their ports (its view: its chips, images and
//                 records, its bridge's figures in its statistics; the
//                 records named at top level with its port in their names,
//                 stats-LPT1.txt, as kelvor-sim names them in a gang); the
//                 bridges past the last box have none, the boxes past the
//                 last bridge are left out, their files untouched
//   --rtt=NS      the round trip of a bulk OUT and its bulk IN (125000)
//   --model       the chip's clock moves on by the costs and round trips
//                 alone; else it also keeps up with the real clock between
//                 transfers, as a real chip waits for the host (the bed's
//                 own transport then counts as the host's time)
//   --group=NAME  the nodes belong to group NAME with mode 0660, as the
//                 package's udev rule gives them; else root's, mode 0664
//   --busy        another program has claimed the bridges' interface
//   --unplug=K    the first bridge is unplugged at its K-th bulk transfer:
//                 that request and every one after it find no device
//   --stall=K     from its K-th bulk IN on, the first bridge sends no
//                 answers (its engine hangs), only the status bytes
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <grp.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "emu/rig.h"
#include "emu/scenario.h"
#include "ft232h.h"
#include "platform.h"

namespace {

constexpr int bedfail = 15;
constexpr int boxport = 0x378;  // where the rig keeps the box, inside the bridge

int bridges = 1;
ftcosts costs;
std::string nodegroup;
bool busy;
long long unplugat, stallat;  // 1-based counts of bulk transfers, 0 never

// A box behind a bridge's cable: the scenario as it sees it, and its rig.
struct station {
    emu::scenario view;
    emu::rig live{"usbbed"};
    std::string serial;  // of its bridge in a bed of several boxes, "" in one of one box
};
// The boxes, the k-th on bridge k; a bed of one box or none has the one
// station of the scenario as it stands, whose box (if any) is on the first.
std::deque<station> stations;

// One bridge on the bus: its chip, its node, and the URBs in flight, each
// for the opener that submitted it to reap (a program that looks for a
// bridge by its serial number opens every one, while another may drive it).
struct bridge {
    int dev = 0;                   // device number on bus 1
    std::string serial, node, sys;
    std::unique_ptr<ft232h> chip;
    int box = -1;                  // the station its cable goes to, -1 none
    long long bulks = 0, bulkins = 0;
    bool gone = false;
    struct urb {
        UMockdevIoctlData *d;  // the URB, resolved
        int status, length;
    };
    std::map<UMockdevIoctlClient *, std::deque<urb>> done;  // completed, to be reaped, by opener
};
std::vector<bridge> bus;

// The serial number of bridge k (from 0): FT1KELVOR, FT2KELVOR, ..., by
// which kelvor names it (--port=ftdi:s:0403:6014:FT2KELVOR).
std::string serialof(int k) { return "FT" + std::to_string(k + 1) + "KELVOR"; }
std::map<UMockdevIoctlClient *, int> claims;  // who claimed which bridge's interface

bool over;
std::mutex mu;
UMockdevTestbed *bed;

void fail(const std::string &text) {
    fprintf(stderr, "usbbed: %s\n", text.c_str());
    if (bed) g_object_unref(bed);
    exit(bedfail);
}

// The descriptors of an FT232H as the chip gives them: the device
// (bcdDevice 9.00), one configuration with one vendor interface and its
// two bulk endpoints of 512 bytes.
std::vector<uint8_t> descriptors() {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, 0x14, 0x60, 0x00, 0x09, 1, 2, 3, 1,
            9, 2, 32, 0, 1, 1, 0, 0x80, 45,
            9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,
            7, 5, 0x81, 2, 0x00, 0x02, 0,
            7, 5, 0x02, 2, 0x00, 0x02, 0};
}

// A string descriptor: index 0 the language (US English), then the maker,
// the product and the serial number.
int stringdesc(const bridge &b, int index, uint8_t *out, int max) {
    std::vector<uint8_t> d{0, 3};
    if (index == 0) {
        d.insert(d.end(), {0x09, 0x04});
    } else {
        const char *s = index == 1 ? "FTDI" : index == 2 ? "FT232H" : index == 3 ? b.serial.c_str() : nullptr;
        if (!s) return -1;
        for (; *s; s++) d.insert(d.end(), {(uint8_t)*s, 0});
    }
    d[0] = (uint8_t)d.size();
    int n = std::min((int)d.size(), max);
    memcpy(out, d.data(), (size_t)n);
    return n;
}

UMockdevIoctlData *resolve(UMockdevIoctlData *d, size_t at, size_t len) {
    GError *e = nullptr;
    UMockdevIoctlData *r = umockdev_ioctl_data_resolve(d, at, len, &e);
    if (!r) g_clear_error(&e);
    return r;
}

// A control request: standard GET_DESCRIPTOR, else the chip's own. The
// bytes answered, or -1 for a stall.
int control(bridge &b, const uint8_t *setup, uint8_t *data) {
    ftsetup s{setup[0], setup[1], (uint16_t)(setup[2] | setup[3] << 8), (uint16_t)(setup[4] | setup[5] << 8),
              (uint16_t)(setup[6] | setup[7] << 8)};
    if ((s.type & 0x60) == 0) {
        if (s.request != 6 || !(s.type & 0x80)) return 0;
        int kind = s.value >> 8, index = s.value & 0xFF;
        if (kind == 3) return stringdesc(b, index, data, s.length);
        std::vector<uint8_t> d = descriptors();
        size_t from = kind == 1 ? 0 : kind == 2 ? 18 : d.size(), len = kind == 1 ? 18 : kind == 2 ? 32 : 0;
        if (!len) return -1;
        int n = (int)std::min(len, (size_t)s.length);
        memcpy(data, d.data() + from, (size_t)n);
        return n;
    }
    return b.chip->control(s, data);
}

// A URB submitted: run at once (the chip answers as fast as the bus
// carries it) and kept for the reap with its status and length.
int submit(bridge &b, UMockdevIoctlClient *c, UMockdevIoctlData *arg) {
    UMockdevIoctlData *u = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!u) return EFAULT;
    auto *urb = (usbdevfs_urb *)u->data;
    int len = urb->buffer_length;
    UMockdevIoctlData *buf = len > 0 ? resolve(u, offsetof(usbdevfs_urb, buffer), (size_t)len) : nullptr;
    if (len > 0 && !buf) return EFAULT;
    int status = 0, got = 0;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (len < 8) return EINVAL;
        std::vector<uint8_t> data(std::max(len - 8, 0));
        int n = control(b, buf->data, data.data());
        if (n < 0) {
            status = -EPIPE;
        } else if (buf->data[0] & 0x80) {
            umockdev_ioctl_data_update(buf, 8, data.data(), n);
            got = n;
        } else {
            got = len - 8;
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        bool in = urb->endpoint & 0x80;
        b.bulks++;
        if (&b == &bus[0] && unplugat && b.bulks >= unplugat) b.gone = true;
        if (b.gone) return ENODEV;
        if (in) {
            b.bulkins++;
            std::vector<uint8_t> data((size_t)len);
            if (&b == &bus[0] && stallat && b.bulkins >= stallat) {
                // The engine hangs: the chip's latency timer sends the
                // status bytes alone.
                usleep(1000);
                data[0] = 0x32, data[1] = 0x60;
                got = std::min(len, 2);
            } else {
                got = (int)b.chip->in(data.data(), (size_t)len);
            }
            umockdev_ioctl_data_update(buf, 0, data.data(), got);
        } else {
            b.chip->out(buf->data, (size_t)len);
            got = len;
        }
    } else {
        if (buf) g_object_unref(buf);
        return EINVAL;
    }
    if (buf) g_object_unref(buf);
    b.done[c].push_back({u, status, got});
    return 0;
}

// The oldest completed URB handed back, with its status and length.
int reap(bridge &b, UMockdevIoctlClient *c, UMockdevIoctlData *arg) {
    auto q = b.done.find(c);
    if (q == b.done.end() || q->second.empty()) return b.gone ? ENODEV : EAGAIN;
    UMockdevIoctlData *slot = resolve(arg, 0, sizeof(void *));
    if (!slot) return EFAULT;
    bridge::urb r = q->second.front();
    q->second.pop_front();
    umockdev_ioctl_data_update(r.d, offsetof(usbdevfs_urb, status), (guint8 *)&r.status, sizeof r.status);
    umockdev_ioctl_data_update(r.d, offsetof(usbdevfs_urb, actual_length), (guint8 *)&r.length, sizeof r.length);
    umockdev_ioctl_data_set_ptr(slot, 0, r.d);
    g_object_unref(slot);
    g_object_unref(r.d);
    return 0;
}

int request(UMockdevIoctlClient *c, bridge &b, unsigned long req) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(c);
    if (b.gone && req != USBDEVFS_REAPURB && req != USBDEVFS_REAPURBNDELAY) return ENODEV;
    switch (req) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *d = resolve(arg, 0, sizeof(uint32_t));
        if (!d) return EFAULT;
        uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        memcpy(d->data, &caps, sizeof caps);
        g_object_unref(d);
        return 0;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        int k = int(&b - bus.data());
        if (busy) return EBUSY;
        for (auto &x : claims)
            if (x.second == k && x.first != c) return EBUSY;
        claims[c] = k;
        return 0;
    }
    case USBDEVFS_RELEASEINTERFACE:
        claims.erase(c);
        return 0;
    case USBDEVFS_RESET:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        return 0;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // No kernel driver is bound to the interface.
        return ENODATA;
    case USBDEVFS_SUBMITURB:
        return submit(b, c, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return reap(b, c, arg);
    case USBDEVFS_DISCARDURB:
        return EINVAL;
    default:
        return ENOTTY;
    }
}

gboolean onioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer which) {
    unsigned long req = umockdev_ioctl_client_get_request(c);
    std::lock_guard<std::mutex> g(mu);
    int err = EIO;
    if (!over) err = request(c, bus[(size_t)GPOINTER_TO_INT(which)], req);
    umockdev_ioctl_client_complete(c, err ? -1 : 0, err);
    return TRUE;
}

// A closed node lets its claim go, and the URBs it did not reap.
void onvanished(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer which) {
    std::lock_guard<std::mutex> g(mu);
    claims.erase(c);
    auto &done = bus[(size_t)GPOINTER_TO_INT(which)].done;
    auto q = done.find(c);
    if (q == done.end()) return;
    for (auto &r : q->second) g_object_unref(r.d);
    done.erase(q);
}

std::string hex(const std::vector<uint8_t> &v) {
    std::string s;
    char t[4];
    for (uint8_t x : v) {
        snprintf(t, sizeof t, "%02x", x);
        s += t;
    }
    return s;
}

// The bridges as the kernel shows them on bus 1, devices 2 on, with the
// usbfs nodes root's (mode 0664, as without a rule) or the group's.
void makebed(UMockdevTestbed *tb, const std::string &root) {
    // Open to all as /tmp is: libusb's udev monitor, under umockdev's
    // preload, binds its socket in the bed's folder, whoever the user.
    chmod(root.c_str(), 01777);
    gid_t gid = 0;
    if (!nodegroup.empty()) {
        struct group *g = getgrnam(nodegroup.c_str());
        if (!g) fail("no group " + nodegroup);
        gid = g->gr_gid;
    }
    for (size_t k = 0; k < bus.size(); k++) {
        bridge &b = bus[k];
        char n[8];
        snprintf(n, sizeof n, "%03d", b.dev);
        b.node = std::string("/dev/bus/usb/001/") + n;
        b.sys = "1-" + std::to_string(k + 1);
        std::string desc = "P: /devices/pci0000:00/0000:00:14.0/usb1/" + b.sys + "\nN: bus/usb/001/" + n +
                           "\nE: DEVNAME=" + b.node + "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb" +
                           "\nE: MAJOR=189\nE: MINOR=" + std::to_string(b.dev - 1) + "\nE: BUSNUM=001\nE: DEVNUM=" +
                           n + "\nE: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=6014\nE: ID_SERIAL_SHORT=" + b.serial +
                           "\nA: busnum=1\nA: devnum=" + std::to_string(b.dev) +
                           "\nA: speed=480\nA: idVendor=0403\nA: idProduct=6014\nA: bcdDevice=0900"
                           "\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 1"
                           "\nA: manufacturer=FTDI\nA: product=FT232H\nA: serial=" +
                           b.serial + "\nH: descriptors=" + hex(descriptors()) + "\n";
        GError *e = nullptr;
        if (!umockdev_testbed_add_from_string(tb, desc.c_str(), &e)) fail(std::string("umockdev: ") + e->message);
        UMockdevIoctlBase *h = umockdev_ioctl_base_new();
        g_signal_connect(h, "handle-ioctl", G_CALLBACK(onioctl), GINT_TO_POINTER((int)k));
        g_signal_connect(h, "client-vanished", G_CALLBACK(onvanished), GINT_TO_POINTER((int)k));
        if (!umockdev_testbed_attach_ioctl(tb, b.node.c_str(), h, &e)) fail(std::string("umockdev: ") + e->message);
        g_object_unref(h);
        std::string at = root + b.node;
        if (chown(at.c_str(), 0, gid) == 0) chmod(at.c_str(), nodegroup.empty() ? 0664 : 0660);
        // umockdev's preload connects to the node's socket even when the
        // open was refused: the socket is for everyone, the node's own
        // rights decide.
        chmod((root + "/ioctl" + b.node).c_str(), 0666);
    }
}

pid_t child;
volatile sig_atomic_t pending;

void forward(int sig) {
    if (child > 0)
        kill(child, sig);
    else
        pending = sig;
}

// Runs argv under the preload libraries and waits for it; without direct
// port access, as on ppdevbed.
int run(char **argv) {
    std::string pre = std::string(PPDEVBED_PRELOAD) + ":libumockdev-preload.so.0";
    if (const char *o = getenv("LD_PRELOAD"); o && *o) pre += std::string(":") + o;
    std::string asan = "verify_asan_link_order=0";
    if (const char *o = getenv("ASAN_OPTIONS"); o && *o) asan = std::string(o) + ":" + asan;
    if (pending) return 128 + pending;
    fflush(nullptr);
    sigset_t old;
    sigprocmask(SIG_SETMASK, nullptr, &old);
    child = fork();
    if (child < 0) fail(std::string("cannot start the program: ") + strerror(errno));
    if (child == 0) {
        prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
        setenv("LD_PRELOAD", pre.c_str(), 1);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        for (int sig = 1; sig < NSIG; sig++)
            if (sig != SIGKILL && sig != SIGSTOP && sig != SIGPIPE) signal(sig, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv);
        fprintf(stderr, "usbbed: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (pending) kill(child, pending);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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
    fprintf(stderr, "usage: usbbed [--bridges=N] [--rtt=NS] [--model] [--group=NAME] [--busy] [--unplug=K] [--stall=K] "
                    "[SCENARIO] -- PROGRAM ARGS...\n");
    exit(bedfail);
}

void check(const emu::scenario &s) {
    if (const char *k = emu::pconly(s))
        fail(s.file + ": key '" + k + "' has no place on the USB bed: the program there has the machine's own "
                                      "keyboard, heap and random source");
}

long long count(const char *v, const char *opt, long long min) {
    char *e = nullptr;
    errno = 0;
    long long n = *v >= '0' && *v <= '9' ? strtoll(v, &e, 10) : -1;
    if (n < min || errno == ERANGE || *e) fail(std::string("bad value for ") + opt + ": " + v);
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    int a = 1;
    for (; a < argc && strncmp(argv[a], "--", 2) == 0 && argv[a][2]; a++) {
        const char *o = argv[a];
        if (strncmp(o, "--bridges=", 10) == 0) {
            bridges = (int)count(o + 10, "--bridges", 0);
            if (bridges > 4) fail("bad value for --bridges: " + std::string(o + 10));
        } else if (strncmp(o, "--rtt=", 6) == 0) {
            costs.rtt = count(o + 6, "--rtt", 0);
        } else if (strncmp(o, "--group=", 8) == 0) {
            nodegroup = o + 8;
        } else if (strcmp(o, "--model") == 0) {
            costs.real = false;
        } else if (strcmp(o, "--busy") == 0) {
            busy = true;
        } else if (strncmp(o, "--unplug=", 9) == 0) {
            unplugat = count(o + 9, "--unplug", 1);
        } else if (strncmp(o, "--stall=", 8) == 0) {
            stallat = count(o + 8, "--stall", 1);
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
    // The bed decides the clock, the ports and the box's place itself: each
    // box sits behind its bridge's cable, on the virtual clock, which only
    // the bridge's commands move on. The boxes of a scenario of several go
    // to the bridges in the order of their ports, those past the last
    // bridge left out; a scenario of one box or none has it on the first.
    std::vector<int> lpts = emu::boxports(s);
    bool several = lpts.size() > 1;
    if (!several) {
        stations.emplace_back().view = lpts.empty() ? s : emu::boxview(s, lpts[0]);
        stations[0].view.boxlpt = bridges ? 1 : 0;
    }
    for (size_t k = 0; several && k < lpts.size() && k < size_t(bridges); k++) {
        station &b = stations.emplace_back();
        b.view = emu::boxview(s, lpts[k]);
        check(b.view);
        // The scenario's signal is the PC's: it comes once, with the
        // accesses of the top level's box, else of the first.
        bool sends = lpts[k] == s.boxlpt || (k == 0 && std::find(lpts.begin(), lpts.end(), s.boxlpt) == lpts.end());
        if (!sends) b.view.sig = 0;
        if (lpts[k] == s.boxlpt) tagrecords(b.view);
        b.view.boxlpt = 1;
        b.serial = serialof(int(k));
    }
    for (auto &b : stations) {
        for (int &p : b.view.ports) p = 0;
        b.view.ports[0] = boxport;
        b.view.virtclock = true;
        b.view.accessns = 0;
    }
    signal(SIGTERM, forward);
    signal(SIGHUP, forward);
    bed = umockdev_testbed_new();
    gchar *r = umockdev_testbed_get_root_dir(bed);
    std::string root = r;
    g_free(r);
    // Every box's files checked before any is made.
    for (auto &b : stations)
        if (!b.live.prepare(b.view, err)) fail(err);
    for (auto &b : stations) {
        if (!b.live.take(err, true)) fail(err);
        b.live.send = forward;
    }
    costs.origin = rclockns();
    // The bridges without a box: a rig of their own with none.
    static emu::rig empty{"usbbed"};
    if (size_t(bridges) > stations.size()) {
        emu::scenario none;
        none.boxlpt = 0;
        none.haschip = false;
        none.virtclock = true;
        none.accessns = 0;
        if (!empty.open(none, err)) fail(err);
    }
    for (int k = 0; k < bridges; k++) {
        bridge b;
        b.dev = 2 + 3 * k;
        b.serial = serialof(k);
        b.box = size_t(k) < stations.size() ? k : -1;
        b.chip = std::make_unique<ft232h>(b.box >= 0 ? stations[size_t(k)].live : empty, boxport, costs);
        bus.push_back(std::move(b));
    }
    makebed(bed, root);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int st = run(argv + a + 1);

    std::vector<std::string> lines;  // the stderr lines at the end
    {
        std::lock_guard<std::mutex> g(mu);
        over = true;
        // A bed of one box counts every bridge in its figures, one of
        // several each box its own bridge's.
        struct figures {
            long long trips = 0, outs = 0, ins = 0;
        };
        std::vector<figures> per(stations.size());
        for (auto &b : bus) {
            std::string of = several ? "bridge " + b.serial + ": " : "";
            for (auto &f : b.chip->faults) lines.push_back("usbbed: " + of + f);
            int to = several ? b.box : 0;
            if (to < 0) continue;
            figures &f = per[size_t(to)];
            f.trips += b.chip->trips;
            f.outs += b.chip->outs;
            f.ins += b.chip->ins;
        }
        for (size_t k = 0; k < stations.size(); k++) {
            station &b = stations[k];
            b.live.finish(false);
            std::string summary = b.live.summary();
            if (!summary.empty())
                lines.push_back(summary + (b.serial.empty() ? "" : " (the box on bridge " + b.serial + ")"));
            if (b.view.stats.empty()) continue;
            std::string text = "bed_round_trips " + std::to_string(per[k].trips) + "\nbed_bulk_out " +
                               std::to_string(per[k].outs) + "\nbed_bulk_in " + std::to_string(per[k].ins) +
                               "\nbed_emulated_ns " + std::to_string(b.live.now()) + "\n";
            FILE *f = fopen(b.view.stats.c_str(), "a");
            if (!f || fputs(text.c_str(), f) < 0 || fclose(f) != 0)
                fprintf(stderr, "usbbed: cannot write %s: %s\n", b.view.stats.c_str(), strerror(errno));
        }
    }
    for (auto &l : lines) fprintf(stderr, "%s\n", l.c_str());
    g_object_unref(bed);
    return st;
}
