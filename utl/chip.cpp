// SPDX-License-Identifier: GPL-2.0-or-later
// Presence test, signature read and the chip operations of the AT89C2051.
#include "utl.h"

namespace {

// Register 3 as a whole, XTAL1 low in each.
constexpr int at0v = bprog | brst0v | brst5v;  // RST at 0 V, PROG high
constexpr int at5v = bprog | brst5v;           // RST at 5 V, PROG high: reading, and the rest state
constexpr int at12v = bprog;                   // RST at 12 V (VPP), PROG high

// Register 0 with P3.4 alone high: no chip mode, but the box drives P1.
constexpr int p34 = 4;

// The ERROR line of the status register: the chip's ready line, 1 when ready.
constexpr int rdybit = lbit(lerror);

void report(box &b, int done, int total) {
    if (b.prog) b.prog(done, total);
}

// Opens the chip at address 0 in mode m: RST at 0 V for ms milliseconds
// resets the address counter, then RST goes to the level of rst (5 V to
// read, 12 V to write) and the chip gets 25 ms to settle in the mode.
void enter(box &b, int ms, int rst, int m) {
    setctl(b, at0v);
    b.lk->wait(ms);
    setctl(b, rst);
    setmode(b, m);
    b.lk->wait(25);
}

// The rest state: the neutral mode, RST at 5 V.
void rest(box &b) {
    setmode(b, mdsign);
    setctl(b, at5v);
    xback(b);
}

// Erase or lock-bit write, by the mode m: PROG low for 10 ms at 12 V, then
// the neutral mode. The chip wants VPP on RST for 10 us before PROG falls
// and for 10 us after it rises; one register write alone is only a few
// microseconds, so two short pauses stand between, on either side.
void longwrite(box &b, int m) {
    xleave(b);
    setmode(b, m);
    setctl(b, at12v);
    b.lk->pause();
    b.lk->pause();
    setctl(b, at12v & ~bprog);
    b.lk->wait(10);
    ctlup(b, bprog);
    b.lk->pause();
    b.lk->pause();
    setctl(b, at0v);
    setmode(b, mdsign);
}

// Programs byte b at the address counter: its nibbles onto P1, then PROG low
// for three short pauses and one more after it rises. The pulse is timed
// around the two port writes that move PROG: a pulse stretched by the
// machine (an interrupt, another task) is counted in wn. The link's clock
// times it: a link that queues knows when it will apply the two writes.
void program(box &b, int v, writenote *wn) {
    eset(b, reglo, opload, v & 0x0F);
    eset(b, reghi, opload, (v >> 4) & 0x0F);
    eopen(b, regctl, opclr, 15 & ~bprog);
    long long fall = b.lk->now();
    eclose(b);
    b.lk->pause();
    b.lk->pause();
    b.lk->pause();
    eopen(b, regctl, opset, bprog);
    eclose(b);
    long long w = b.lk->now() - fall;
    b.lk->pause();
    wn->longpulses += w > xpulsemax;
    if (w > wn->longest) wn->longest = w;
}

// The ready wait of a byte write, bounded by xrdyns: whether the chip got
// ready in time. A link that queues lets its device wait on the line.
bool ready(box &b) { return b.lk->until(lerror, xrdyns) & rdybit; }

// Reads the whole code memory into r and leaves the box in the rest state.
// base and total place its progress inside the operation that runs it. No
// byte is needed before the walk goes on: a link that queues collects the
// reads at the end.
void readall(box &b, char *r, int base, int total) {
    int st[2 * xmax];
    xleave(b);
    enter(b, 10, at5v, mdread);
    int n = b.size();
    for (int i = 0; i < n; i++) {
        elater(b, reglo, &st[2 * i]);
        elater(b, reghi, &st[2 * i + 1]);
        tick(b);
        report(b, base + i + 1, total);
    }
    b.lk->flush();
    for (int i = 0; i < n; i++) r[i] = (char)(nibbleof(st[2 * i]) + 16 * nibbleof(st[2 * i + 1]));
    rest(b);
}

// The verify: addresses whose byte differs from the image. A byte in bad
// (when given) counts as failed whatever it reads.
int verify(box &b, const bool *bad, int base, int total) {
    char r[xmax];
    readall(b, r, base, total);
    const char *d = b.img;
    int er = 0;
    b.ndiff = 0;
    b.allff = true;
    for (int i = 0; i < b.size(); i++) {
        b.allff = b.allff && (unsigned char)r[i] == 0xFF;
        er += r[i] != d[i] || (bad && bad[i]);
        if (r[i] == d[i]) continue;
        if (b.ndiff < xdiffmax) b.diff[b.ndiff] = {i, (unsigned char)r[i], (unsigned char)d[i]};
        b.ndiff++;
    }
    return er;
}

// One loop-back pattern: v on the data lines, the status nibble read at once.
bool loops(box &b, int v) {
    b.lk->put(pdata, v);
    return nibbleof(b.lk->get()) == v;
}

}  // namespace

int xinit(box &b) {
    b.lk->put(pctl, stidle);
    if (!loops(b, 5) || !loops(b, 10)) return 1;
    egetd(b);
    rest(b);
    return 0;
}

int xloop(box &b, int v) {
    b.lk->put(pctl, stidle);
    b.lk->put(pdata, v);
    return b.lk->get();
}

void xshow(box &b, int v) {
    xleave(b);
    setctl(b, at5v);
    eset(b, reglo, opload, v & 0x0F);
    eset(b, reghi, opload, (v >> 4) & 0x0F);
    setmode(b, p34);
}

void getsign(box &b, int *s) {
    enter(b, 20, at5v, mdsign);
    for (int i = 0; i < 3; i++) {
        s[i] = egetd(b);
        tick(b);
    }
    setmode(b, mdsign);
    setctl(b, at0v);
}

int xclear(box &b) {
    longwrite(b, mderase);
    char r[xmax];
    readall(b, r, 0, b.size());
    xinit(b);
    int er = 0;
    for (int i = 0; i < b.size(); i++) er += (unsigned char)r[i] != 0xFF;
    return er;
}

void xread(box &b, char *r) { readall(b, r, 0, b.size()); }

void xpeek(box &b, char *r, int from, int n) {
    int st[2 * xmax];
    xleave(b);
    enter(b, 10, at5v, mdread);
    for (int i = 0; i < from; i++) tick(b);
    for (int i = 0; i < n; i++) {
        elater(b, reglo, &st[2 * i]);
        elater(b, reghi, &st[2 * i + 1]);
        tick(b);
    }
    b.lk->flush();
    for (int i = 0; i < n; i++) r[i] = (char)(nibbleof(st[2 * i]) + 16 * nibbleof(st[2 * i + 1]));
    rest(b);
}

int xwrite(box &b, int lb, bool skipff, writenote *wn) {
    *wn = {};
    b.ndiff = 0;
    xleave(b);
    enter(b, 10, at12v, mdwrite);
    const char *d = b.img;
    int n = b.size();
    bool bad[xmax] = {};
    for (int i = 0, miss = 0; i < n; i++) {
        // A byte write only clears bits: FFh leaves the cell as it is, so
        // when asked such a byte gets no pulse and no wait, only the
        // counter moves on.
        if (skipff && (unsigned char)d[i] == 0xFF) {
            tick(b);
            report(b, i + 1, 2 * n);
            continue;
        }
        program(b, (unsigned char)d[i], wn);
        // A chip that never gets ready counts the byte as bad, and several
        // such bytes in a row abandon the write.
        bad[i] = !ready(b);
        miss = bad[i] ? miss + 1 : 0;
        if (miss >= xrdymiss) {
            rest(b);
            xinit(b);
            wn->gaveup = true;
            return n;
        }
        tick(b);
        report(b, i + 1, 2 * n);
    }
    rest(b);
    int er = verify(b, bad, n, 2 * n);
    xlock(b, lb);
    return er;
}

void xlock(box &b, int lb) {
    if (lb & 1) longwrite(b, mdlock1);
    if (lb & 2) longwrite(b, mdlock2);
    xinit(b);
}

int xverify(box &b) { return verify(b, nullptr, 0, b.size()); }
