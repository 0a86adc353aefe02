// SPDX-License-Identifier: GPL-2.0-or-later
// The box through an FTDI FT232H on USB: libftdi1 puts the chip in MPSSE
// mode, whose GPIO commands drive 16 pins (ADBUS0-7, ACBUS0-7); a cable
// takes 11 of them to the box's DB-25 (the table below).
//
// A round trip over USB (a command out, its answer in) costs 125 us or
// more, where a port access costs one microsecond. So the link queues:
// register writes become GPIO commands in a buffer, the short pause and
// the millisecond pauses become clocked pauses that the chip itself times,
// and a status read appends its read commands and "send immediate" (0x87),
// sends the buffer as one bulk transfer and waits for the answer. Reads
// whose result is needed only later (later()) stay queued and are collected
// a few hundred at a time. The chip runs a GPIO command in about 100 ns:
// consecutive line changes are spaced by a clocked pause of 1 us, as far
// apart as a parallel port's accesses, so that the chip in the socket gets
// its set-up times. The link keeps its own reckoning of the chip's time
// (now()), from the costs of what it queued, on which the PROG pulse is
// timed and the trace is written.
//
// While anything is queued the run's end is held off (endhold): a fatal
// signal waits for the next transfer, and the end of the run, in the
// program's own flow, sends what is left. No libusb call is ever made from
// a signal handler.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "linux/ftdi.h"
#include "linux/linux.h"
#include "linux/sys.h"

namespace {

// The cable: each line of the box's DB-25 on a pin of the FT232H, ADBUS
// (bus 0) or ACBUS (bus 1), bit. A line the port drives is an output, a
// status line an input. ERROR sits on ADBUS5 (GPIOL1), which the MPSSE
// can wait on. ADBUS0-3 (TCK, DO, DI, CS) go nowhere; TCK clocks the
// pauses.
struct ftpin {
    int line, bus, bit;
};
constexpr ftpin cable[] = {
    {lstrobe, 0, 4}, {lerror, 0, 5}, {lautofd, 0, 6},
    {ld0, 1, 0},     {ld1, 1, 1},    {ld2, 1, 2},      {ld3, 1, 3},
    {lselect, 1, 4}, {lpaperend, 1, 5}, {lack, 1, 6},  {lbusy, 1, 7},
};

// The pins the link drives: the cable's outputs, and TCK, DO and CS.
constexpr int outputs(int bus) {
    int d = bus == 0 ? 0x0B : 0;
    for (const ftpin &p : cable)
        if (p.bus == bus && plines[p.line].reg != pstatus) d |= 1 << p.bit;
    return d;
}

// MPSSE commands (FTDI AN_108).
enum : unsigned char {
    setlow = 0x80,
    getlow = 0x81,
    sethigh = 0x82,
    gethigh = 0x83,
    noloop = 0x85,
    divisor = 0x86,
    sendnow = 0x87,
    nodiv5 = 0x8A,
    no3phase = 0x8D,
    clockbits = 0x8E,
    clockbytes = 0x8F,
    clockuntil = 0x9C,  // clock n x 8 bits, or until GPIOL1 (ADBUS5) is high
    noadaptive = 0x97,
    bogus = 0xAB,
};

// TCK at 1 MHz (60 MHz / ((1 + 29) * 2)): a clocked bit is a microsecond.
constexpr int tckdiv = 29;
constexpr long long bitns = 1000;
// What the link reckons a GPIO command takes on the chip.
constexpr long long gpions = 100;
// The space between two line changes, and the short pause.
constexpr int spacebits = 1;
constexpr int pausebits = int(d0ns / bitns);

// Answers a transfer collects at most: two bytes a status read, within
// the chip's buffer for the host, so that it never stops taking commands.
constexpr size_t maxanswers = 512;

// How long the answers may take before the bridge counts as lost.
constexpr long long answerns = 2000000000;

// What a port with nothing on it reads (as ports.cpp's): the status lines
// float high, BUSY's inverted bit reads 0.
constexpr int emptystatus = 0x7F;

constexpr int ftvendor = 0x0403, ft232h = 0x6014;

// A device string, parsed: d:BUS/DEV, i:VID:PID[:INDEX], s:VID:PID:SERIAL,
// or "" for the one FT232H.
struct want {
    char how = 0;  // 0, 'd', 'i' or 's'
    int bus = 0, dev = 0, vid = ftvendor, pid = ft232h, index = 0;
    char serial[128] = "";
};

// Hex digits up to ':' or the end, at most 4 (an optional 0x before).
bool hexid(const char *&s, int &v) {
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    char *e;
    long x = strtol(s, &e, 16);
    if (e == s || e - s > 4 || (*e && *e != ':') || x < 0) return false;
    v = (int)x;
    s = e;
    return true;
}

bool decimal(const char *&s, int &v, int max, char end) {
    char *e;
    long x = strtol(s, &e, 10);
    if (e == s || *e != end || x < 0 || x > max || *s == '-' || *s == '+') return false;
    v = (int)x;
    s = e;
    return true;
}

bool parse(const char *devstr, want &w) {
    const char *s = devstr;
    if (!*s) return true;
    if (s[1] != ':' || !strchr("dis", s[0])) return false;
    w.how = s[0];
    s += 2;
    if (w.how == 'd') return decimal(s, w.bus, 255, '/') && *s++ == '/' && decimal(s, w.dev, 255, 0);
    if (!hexid(s, w.vid) || *s++ != ':' || !hexid(s, w.pid)) return false;
    if (w.how == 'i') return !*s || (*s++ == ':' && decimal(s, w.index, INT_MAX, 0));
    if (*s++ != ':' || !*s || strlen(s) >= sizeof w.serial) return false;
    snprintf(w.serial, sizeof w.serial, "%s", s);
    return true;
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    char b[500];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    sys.say(b);
}

// One device of a search: the libusb device, its place on the bus, its
// serial number ("" when it cannot be read).
struct found {
    libusb_device *dev;
    int bus, addr;
    char serial[128];
};

// The FTDI devices that w names, in libusb's order, with their serial
// numbers; into out. False when libusb cannot look.
bool search(ftdi_context *c, const want &w, std::vector<found> &out) {
    if (w.how == 'd') {
        libusb_device **all;
        ssize_t n = libusb_get_device_list(c->usb_ctx, &all);
        if (n < 0) return false;
        for (ssize_t k = 0; k < n; k++)
            if (libusb_get_bus_number(all[k]) == w.bus && libusb_get_device_address(all[k]) == w.dev)
                out.push_back({libusb_ref_device(all[k]), w.bus, w.dev, ""});
        libusb_free_device_list(all, 1);
    } else {
        ftdi_device_list *l = nullptr;
        if (ftdi_usb_find_all(c, &l, w.vid, w.pid) < 0) return false;
        for (ftdi_device_list *p = l; p; p = p->next)
            out.push_back({libusb_ref_device(p->dev), libusb_get_bus_number(p->dev), libusb_get_device_address(p->dev), ""});
        ftdi_list_free(&l);
    }
    for (found &f : out)
        if (ftdi_usb_get_strings(c, f.dev, nullptr, 0, nullptr, 0, f.serial, sizeof f.serial) != 0) f.serial[0] = 0;
    return true;
}

void release(std::vector<found> &v) {
    for (found &f : v) libusb_unref_device(f.dev);
    v.clear();
}

// The link to the box through one FT232H.
struct ftlink final : boxlink {
    ftdi_context *ctx = nullptr;
    char tag[16] = "FT232H", full[160] = "", node[64] = "";
    int bus = 0, addr = 0;

    unsigned char lines[2] = {0, 0};  // ADBUS and ACBUS as queued
    std::vector<unsigned char> cmd;   // commands queued
    struct rd {
        int *to;     // where the status goes
        size_t rec;  // its trace record
    };
    std::vector<rd> reads;
    struct rec {
        long long t;
        bool in;
        int reg, v;
    };
    std::vector<rec> recs;  // the batch's accesses, for the trace
    long long dev = 0;      // the chip's time once the queue has run
    bool owed = false;      // a line changed: the next change or read waits
    bool held = false;      // the end of the run is held off for the queue
    bool gone = false;
    bool waits = false;     // the chip takes clockuntil: it can wait on ADBUS5

    void put(int reg, int v) override;
    int get() override;
    void later(int *s) override;
    int until(int l, long long ns) override;
    void flush() override { send(); }
    void pause() override;
    void wait(int ms) override;
    long long now() override;
    bool lost() override { return gone; }
    const char *port() const override { return tag; }
    const char *name() const override { return full; }

    void queue(std::initializer_list<unsigned char> b);
    void clocked(long long bits);
    void space();
    void read(int *to);
    void send(const size_t *late = nullptr);
    bool transfer(std::vector<int> &st);
    void lose(const char *why);
    void fail(const char *what, const char *err);
};

ftlink the;  // a run has one bridge

// Something goes into the queue: the chip starts on it no earlier than now,
// and the end of the run waits for it to be sent.
void ftlink::queue(std::initializer_list<unsigned char> b) {
    if (cmd.empty()) {
        long long t = clockns();
        if (t > dev) dev = t;
        if (!held) {
            endhold();
            held = true;
        }
    }
    cmd.insert(cmd.end(), b);
}

// A pause of bits clocks of TCK, in commands of at most 65536 bytes.
void ftlink::clocked(long long bits) {
    while (bits > 0) {
        long long n = bits >= 8 ? (bits / 8 > 65536 ? 65536 : bits / 8) : 0;
        if (n) {
            queue({clockbytes, (unsigned char)((n - 1) & 0xFF), (unsigned char)((n - 1) >> 8)});
            bits -= 8 * n;
        } else {
            queue({clockbits, (unsigned char)(bits - 1)});
            bits = 0;
        }
    }
}

void ftlink::space() {
    if (!owed) return;
    clocked(spacebits);
    dev += spacebits * bitns;
    owed = false;
}

// A register value onto the pins: each output line of that register at
// the level the port's register value gives its pin. Only a change goes
// out.
void ftlink::put(int reg, int v) {
    if (gone || reg == pstatus) return;
    unsigned char want[2] = {lines[0], lines[1]};
    for (const ftpin &p : cable)
        if (plines[p.line].reg == reg)
            want[p.bus] = (unsigned char)((want[p.bus] & ~(1 << p.bit)) | level(p.line, v) << p.bit);
    for (int b = 0; b < 2; b++) {
        if (want[b] == lines[b]) continue;
        space();
        lines[b] = want[b];
        queue({b ? sethigh : setlow, want[b], (unsigned char)outputs(b)});
        dev += gpions;
        recs.push_back({dev, false, reg, v & 0xFF});
        owed = true;
    }
}

void ftlink::read(int *to) {
    space();
    queue({getlow, gethigh});
    dev += 2 * gpions;
    recs.push_back({dev, true, pstatus, emptystatus});
    reads.push_back({to, recs.size() - 1});
    owed = true;
}

int ftlink::get() {
    if (gone) return emptystatus;
    int s = emptystatus;
    read(&s);
    send();
    return s;
}

// The wait on a line: where the line is on ADBUS5 (GPIOL1), the chip
// itself clocks until it is high or the time has run out, and the read
// follows in the same transfer: the byte write's pulse, its wait and its
// read go out at once, and the answer comes as the chip gets ready. How
// long the wait took only the answer tells: the read counts as made when
// it came.
int ftlink::until(int l, long long ns) {
    bool gpiol1 = false;
    for (const ftpin &p : cable) gpiol1 |= p.line == l && p.bus == 0 && p.bit == 5;
    if (!waits || !gpiol1 || gone) return boxlink::until(l, ns);
    long long bytes = (ns / bitns + 7) / 8;
    if (bytes < 1) bytes = 1;
    while (bytes > 0) {
        long long n = bytes > 65536 ? 65536 : bytes;
        space();
        queue({clockuntil, (unsigned char)((n - 1) & 0xFF), (unsigned char)((n - 1) >> 8)});
        bytes -= n;
    }
    owed = false;
    int s = emptystatus;
    read(&s);
    size_t last = reads.back().rec;
    send(&last);
    return s;
}

void ftlink::later(int *s) {
    if (gone) {
        *s = emptystatus;
        return;
    }
    read(s);
    if (2 * reads.size() >= maxanswers) send();
}

void ftlink::pause() {
    if (gone) return;
    clocked(pausebits);
    dev += pausebits * bitns;
    owed = false;
}

void ftlink::wait(int ms) {
    if (gone) return;
    long long bits = (long long)ms * 1000000 / bitns;
    clocked(bits);
    dev += bits * bitns;
    owed = false;
}

long long ftlink::now() {
    if (cmd.empty()) {
        long long t = clockns();
        if (t > dev) dev = t;
    }
    return dev;
}

// The status byte of the two pins bytes a read answers: each status line
// from its pin, with the port's inversion; bits 0-2, which no line drives,
// read 1 as on a port.
int status(const unsigned char *b) {
    int s = 0x07;
    for (const ftpin &p : cable)
        if (plines[p.line].reg == pstatus) s |= ((b[p.bus] >> p.bit & 1) ^ int(plines[p.line].inv)) << plines[p.line].bit;
    return s;
}

// What an unplugged bridge leaves: its pins go to inputs, and the box
// sees its lines float.
const char unplugged[] = "it is gone from the bus (unplugged): the box's lines float now, so switch the box off before "
                    "taking the chip out";

// The queue out as one bulk transfer, with send immediate when it holds
// reads, and their answers in. False when the bridge was lost on the way.
bool ftlink::transfer(std::vector<int> &st) {
    size_t want = 2 * reads.size();
    if (want) cmd.push_back(sendnow);
    int done = 0;
    int r = libusb_bulk_transfer(ctx->usb_dev, (unsigned char)ctx->in_ep, cmd.data(), (int)cmd.size(), &done,
                                 ctx->usb_write_timeout);
    if (r < 0 || done != (int)cmd.size()) {
        fail("a transfer to it", r < 0 ? libusb_strerror((libusb_error)r) : "cut short");
        return false;
    }
    if (!want) return true;
    std::vector<unsigned char> in(want);
    size_t got = 0;
    long long end = clockns() + answerns;
    while (got < want) {
        int k = ftdi_read_data(ctx, in.data() + got, (int)(want - got));
        if (k < 0) {
            fail("a read from it", ftdi_get_error_string(ctx));
            return false;
        }
        got += (size_t)k;
        if (got < want && clockns() > end) {
            lose("its answers did not come within 2 s");
            return false;
        }
    }
    for (size_t k = 0; k < reads.size(); k++) st.push_back(status(&in[2 * k]));
    return true;
}

// Sends the queue, fills in the reads, and records the batch in the trace.
// A read after a wait of unknown length (late: its record) counts as made
// when its answer came, and so does the chip's time.
void ftlink::send(const size_t *late) {
    if (cmd.empty() && reads.empty()) return;
    std::vector<int> st;
    bool ok = !gone && transfer(st);
    if (late) {
        long long t = clockns();
        if (t > dev) dev = t;
        recs[*late].t = dev;
    }
    for (size_t k = 0; k < reads.size(); k++) {
        int v = ok ? st[k] : emptystatus;
        if (reads[k].to) *reads[k].to = v;
        recs[reads[k].rec].v = v;
    }
    for (const rec &x : recs) traceat(x.t, x.in, ftdiport + x.reg, x.v);
    cmd.clear();
    reads.clear();
    recs.clear();
    if (held) {
        held = false;
        endgo();
    }
}

// A transfer failed: a bridge that is gone from the bus was unplugged (a
// control request to it finds no device), else what failed and why.
void ftlink::fail(const char *what, const char *err) {
    unsigned char b[2];
    int r = libusb_control_transfer(ctx->usb_dev, FTDI_DEVICE_IN_REQTYPE, SIO_POLL_MODEM_STATUS_REQUEST, 0,
                                    (uint16_t)ctx->index, b, sizeof b, ctx->usb_read_timeout);
    char why[200];
    snprintf(why, sizeof why, "%s failed: %s", what, err);
    lose(r == LIBUSB_ERROR_NO_DEVICE ? unplugged : why);
}

void ftlink::lose(const char *why) {
    gone = true;
    say("kelvor: %s: the bridge stopped answering: %s; it reads as empty from now on", full, why);
}

// The end of the run: what is still queued goes out (in the program's own
// flow: the queue holds the end off), then the bridge is let go. A run
// that a signal ends leaves the device to the kernel: no libusb call in a
// signal handler. The pins keep the last levels, the box at rest.
void shut() {
    if (!the.ctx) return;
    the.send();
    if (endsignal()) return;
    ftdi_usb_close(the.ctx);
    ftdi_free(the.ctx);
    the.ctx = nullptr;
}

// The chip's answers until the two bytes of "bad command" for cmd: the
// MPSSE engine is running and in step with the link.
bool insync(ftdi_context *c) {
    unsigned char b = bogus, in[64];
    if (ftdi_write_data(c, &b, 1) != 1) return false;
    int prev = -1;
    long long end = clockns() + answerns;
    while (clockns() < end) {
        int k = ftdi_read_data(c, in, sizeof in);
        if (k < 0) return false;
        for (int j = 0; j < k; j++) {
            if (prev == 0xFA && in[j] == bogus) return true;
            prev = in[j];
        }
    }
    return false;
}

// Whether the chip runs the command cmd (with two zero bytes of length):
// a chip that does not know it answers "bad command" and cmd before the
// answer to the bogus command after it.
bool takes(ftdi_context *c, unsigned char cmd) {
    unsigned char b[] = {cmd, 0, 0, bogus}, in[64];
    if (ftdi_write_data(c, b, sizeof b) != (int)sizeof b) return false;
    int prev = -1;
    bool refused = false;
    long long end = clockns() + answerns;
    while (clockns() < end) {
        int k = ftdi_read_data(c, in, sizeof in);
        if (k < 0) return false;
        for (int j = 0; j < k; j++) {
            if (prev == 0xFA && in[j] == cmd) refused = true;
            if (prev == 0xFA && in[j] == bogus) return !refused;
            prev = in[j];
        }
    }
    return false;
}

// MPSSE set up as the link needs it, and the pins driven with the box's
// idle state: STROBE high first, so that no edge latches anything, then
// the data lines low.
bool setup(ftdi_context *c, ftlink &l) {
    if (ftdi_set_latency_timer(c, 1) < 0 || ftdi_set_bitmode(c, 0, BITMODE_RESET) < 0 ||
        ftdi_set_bitmode(c, 0, BITMODE_MPSSE) < 0 || ftdi_tcioflush(c) < 0 || !insync(c))
        return false;
    for (const ftpin &p : cable)
        if (plines[p.line].reg == pctl) l.lines[p.bus] |= (unsigned char)(level(p.line, stidle) << p.bit);
    unsigned char b[] = {nodiv5, noadaptive, no3phase, noloop, divisor, tckdiv & 0xFF, tckdiv >> 8,
                         setlow, l.lines[0], (unsigned char)outputs(0), sethigh, l.lines[1], (unsigned char)outputs(1)};
    if (ftdi_write_data(c, b, sizeof b) != (int)sizeof b) return false;
    l.waits = takes(c, clockuntil);
    return true;
}

// A libftdi context. libusb starts a thread of its own for its events,
// which takes the signal mask of the thread that starts it: the fatal
// signals are held off there, so that they always come to the program's
// own flow, where the end of the run is held off and done.
ftdi_context *context() {
    sigset_t old = endhush();
    ftdi_context *c = ftdi_new();
    endunhush(old);
    return c;
}

const char remedy[] = "--port=ftdi:d:BUS/DEV, i:VID:PID[:INDEX] or s:VID:PID:SERIAL names one; kelvor --list-ports "
                      "lists them";

}  // namespace

int ftdilist(void (*each)(const char *, const char *, const char *, void *), void *to) {
    ftdi_context *c = context();
    if (!c) return 0;
    std::vector<found> v;
    want w;
    int n = 0;
    if (search(c, w, v)) {
        for (found &f : v) {
            char tag[16], devstr[40], about[160];
            snprintf(tag, sizeof tag, "%03d/%03d", f.bus, f.addr);
            snprintf(devstr, sizeof devstr, "ftdi:d:%03d/%03d", f.bus, f.addr);
            if (*f.serial)
                snprintf(about, sizeof about, "serial %s", f.serial);
            else
                snprintf(about, sizeof about, "serial not readable: no permission to open /dev/bus/usb/%03d/%03d",
                         f.bus, f.addr);
            each(tag, devstr, about, to);
            n++;
        }
    }
    release(v);
    ftdi_free(c);
    return n;
}

boxlink *ftdiopen(const char *devstr) {
    want w;
    if (!parse(devstr, w)) {
        say("kelvor: --port=ftdi:%s: not a device string; %s", devstr, remedy);
        return nullptr;
    }
    ftdi_context *c = context();
    if (!c) {
        say("kelvor: libusb cannot start, so no USB device can be reached");
        return nullptr;
    }
    std::vector<found> v;
    if (!search(c, w, v)) {
        say("kelvor: libusb cannot list the USB devices");
        ftdi_free(c);
        return nullptr;
    }
    // The one the string names: by its serial number or its place in the
    // list, or the one there is.
    std::vector<found> pick;
    for (size_t k = 0; k < v.size(); k++)
        if ((w.how != 's' || !strcmp(v[k].serial, w.serial)) && (w.how != 'i' || (int)k == w.index))
            pick.push_back(v[k]);
    const char *named = *devstr ? devstr : nullptr;
    ftlink &l = the;
    bool ok = false;
    if (pick.empty()) {
        if (named)
            say("kelvor: no FTDI device is ftdi:%s; kelvor --list-ports lists the ones plugged in", devstr);
        else
            say("kelvor: no FT232H on USB (vendor 0403, product 6014): plug the board in; a board with another "
                "product ID: --port=ftdi:i:VID:PID");
    } else if (pick.size() > 1 && w.how != 'd') {
        char b[400] = "";
        for (found &f : pick)
            snprintf(b + strlen(b), sizeof b - strlen(b), "%s--port=ftdi:d:%03d/%03d%s%s%s", *b ? ", " : "", f.bus,
                     f.addr, *f.serial ? " (serial " : "", f.serial, *f.serial ? ")" : "");
        say("kelvor: %zu FT232H are plugged in: name the one the box is on, %s", pick.size(), b);
    } else {
        found &f = pick[0];
        l.bus = f.bus;
        l.addr = f.addr;
        snprintf(l.node, sizeof l.node, "/dev/bus/usb/%03d/%03d", f.bus, f.addr);
        snprintf(l.full, sizeof l.full, "FT232H (d:%03d/%03d%s%s)", f.bus, f.addr, *f.serial ? ", serial " : "",
                 f.serial);
        int r = access(l.node, R_OK | W_OK) != 0 && errno == EACCES ? -4 : ftdi_usb_open_dev(c, f.dev);
        if (r == -4 || r == -8)
            say("kelvor: %s: no permission to open %s; the package's udev rule gives it the group plugdev and the "
                "user at the seat: join plugdev ('sudo adduser $USER plugdev', then log in again) and plug the board "
                "in again",
                l.full, l.node);
        else if (r == -5)
            say("kelvor: %s: the bridge is busy: another program holds it (another kelvor, or one that drives FTDI "
                "chips through libftdi or libusb); end that program",
                l.full);
        else if (r < 0)
            say("kelvor: %s: cannot open the bridge: %s", l.full, ftdi_get_error_string(c));
        else if (c->type != TYPE_232H)
            say("kelvor: %s: the device is another FTDI chip than the FT232H, whose 16 lines the cable needs", l.full);
        else if (!setup(c, l))
            say("kelvor: %s: the bridge does not answer in MPSSE mode: %s; unplug it and plug it in again", l.full,
                ftdi_get_error_string(c));
        else
            ok = true;
        if (!ok && r == 0) ftdi_usb_close(c);
    }
    release(v);
    if (!ok) {
        ftdi_free(c);
        return nullptr;
    }
    c->usb_read_timeout = 1000;
    l.ctx = c;
    endhook(shut);
    char note[500];
    snprintf(note, sizeof note, "port %x is the USB bridge %s: the levels it puts on the box's lines, as the port's "
             "registers would carry them, at the bridge's own times", ftdiport, l.full);
    tracenote(note);
    // The levels the set-up gave the lines, as the port's first accesses.
    l.dev = clockns();
    traceat(l.dev, false, ftdiport + pctl, stidle);
    traceat(l.dev, false, ftdiport + pdata, 0);
    return &l;
}
