// SPDX-License-Identifier: GPL-2.0-or-later
// Presence test, signature read and the chip operations of the AT89C2051.
#include "common/lines.h"
#include "platform.h"
#include "utl.h"

void (*xprog)(int done, int total);
int xndiff;
diffat xdiff[xdiffmax];

namespace {

// Register 3 as a whole, XTAL1 low in each.
constexpr int at0v = bprog | brst0v | brst5v;  // RST at 0 V, PROG high
constexpr int at5v = bprog | brst5v;           // RST at 5 V, PROG high: reading, and the rest state
constexpr int at12v = bprog;                   // RST at 12 V (VPP), PROG high

// Register 0 with P3.4 alone high: no chip mode, but the box drives P1.
constexpr int p34 = 4;

// The ERROR line of the status register: the chip's ready line, 1 when ready.
constexpr int rdybit = lbit(lerror);

void report(int done, int total) {
    if (xprog) xprog(done, total);
}

// Opens the chip at address 0 in mode m: RST at 0 V for ms milliseconds
// resets the address counter, then RST goes to the level of rst (5 V to
// read, 12 V to write) and the chip gets 25 ms to settle in the mode.
void enter(int *a, int ms, int rst, int m) {
    setctl(a, at0v);
    delay(ms);
    setctl(a, rst);
    setmode(a, m);
    delay(25);
}

// The rest state: the neutral mode, RST at 5 V.
void rest(int *a) {
    setmode(a, mdsign);
    setctl(a, at5v);
    xback();
}

// Erase or lock-bit write, by the mode m: PROG low for 10 ms at 12 V, then
// the neutral mode. The chip wants VPP on RST for 10 us before PROG falls
// and for 10 us after it rises; one register write alone is only a few
// microseconds, so two short pauses stand between, on either side.
void longwrite(int *a, int m) {
    xleave(a);
    setmode(a, m);
    setctl(a, at12v);
    delay(0);
    delay(0);
    setctl(a, at12v & ~bprog);
    delay(10);
    ctlup(a, bprog);
    delay(0);
    delay(0);
    setctl(a, at0v);
    setmode(a, mdsign);
}

// Programs byte b at the address counter: its nibbles onto P1, then PROG low
// for three short pauses and one more after it rises. The pulse is timed
// around the two port writes that move PROG: a pulse stretched by the
// machine (an interrupt, another task) is counted in wn.
void program(int *a, int b, writenote *wn) {
    eset(a, reglo, opload, b & 0x0F);
    eset(a, reghi, opload, (b >> 4) & 0x0F);
    eopen(a, regctl, opclr, 15 & ~bprog);
    long long fall = clockns();
    eclose(a);
    delay(0);
    delay(0);
    delay(0);
    eopen(a, regctl, opset, bprog);
    eclose(a);
    long long w = clockns() - fall;
    delay(0);
    wn->longpulses += w > xpulsemax;
    if (w > wn->longest) wn->longest = w;
}

// The ready wait of a byte write, bounded by xrdyns: whether the chip got
// ready in time. The line is read once more after the clock shows the
// bound passed: a process stopped or preempted in the wait finds the chip
// long ready, and that byte is no failure.
bool ready(int *a) {
    long long end = clockns() + xrdyns;
    for (;;) {
        bool late = clockns() >= end;
        if (pin(a[1]) & rdybit) return true;
        if (late) return false;
    }
}

// Reads the whole code memory into r and leaves the box in the rest state.
// base and total place its progress inside the operation that runs it.
void readall(int *a, char *r, int base, int total) {
    xleave(a);
    enter(a, 10, at5v, mdread);
    for (int i = 0; i < xsize; i++) {
        r[i] = (char)egetd(a);
        tick(a);
        report(base + i + 1, total);
    }
    rest(a);
}

// The verify: addresses whose byte differs from d. A byte in bad (when
// given) counts as failed whatever it reads.
int verify(int *a, const char *d, const bool *bad, int base, int total) {
    char r[xmax];
    readall(a, r, base, total);
    int er = 0;
    xndiff = 0;
    for (int i = 0; i < xsize; i++) {
        er += r[i] != d[i] || (bad && bad[i]);
        if (r[i] == d[i]) continue;
        if (xndiff < xdiffmax) xdiff[xndiff] = {i, (unsigned char)r[i], (unsigned char)d[i]};
        xndiff++;
    }
    return er;
}

// One loop-back pattern: v on the data lines, the status nibble read at once.
bool loops(int *a, int v) {
    pout(a[0], v);
    return nibble(pin(a[1])) == v;
}

}  // namespace

int xinit(int *a) {
    pout(a[2], stidle);
    if (!loops(a, 5) || !loops(a, 10)) return 1;
    egetd(a);
    rest(a);
    return 0;
}

int xloop(int *a, int v) {
    pout(a[2], stidle);
    pout(a[0], v);
    return pin(a[1]);
}

void xshow(int *a, int b) {
    xleave(a);
    setctl(a, at5v);
    eset(a, reglo, opload, b & 0x0F);
    eset(a, reghi, opload, (b >> 4) & 0x0F);
    setmode(a, p34);
}

void getsign(int *a, int *s) {
    enter(a, 20, at5v, mdsign);
    for (int i = 0; i < 3; i++) {
        s[i] = egetd(a);
        tick(a);
    }
    setmode(a, mdsign);
    setctl(a, at0v);
}

int xclear(int *a) {
    longwrite(a, mderase);
    char r[xmax];
    readall(a, r, 0, xsize);
    xinit(a);
    int er = 0;
    for (int i = 0; i < xsize; i++) er += (unsigned char)r[i] != 0xFF;
    return er;
}

// Always 0, as a read has nothing to count: the result keeps the four operations alike.
int xread(int *a, char *d) {
    readall(a, d, 0, xsize);
    return 0;
}

int xwrite(int *a, char *d, int lb, bool skipff, writenote *wn) {
    *wn = {};
    xndiff = 0;
    xleave(a);
    enter(a, 10, at12v, mdwrite);
    bool bad[xmax] = {};
    for (int i = 0, miss = 0; i < xsize; i++) {
        // A byte write only clears bits: FFh leaves the cell as it is, so
        // when asked such a byte gets no pulse and no wait, only the
        // counter moves on.
        if (skipff && (unsigned char)d[i] == 0xFF) {
            tick(a);
            report(i + 1, 2 * xsize);
            continue;
        }
        program(a, (unsigned char)d[i], wn);
        // A chip that never gets ready counts the byte as bad, and several
        // such bytes in a row abandon the write.
        bad[i] = !ready(a);
        miss = bad[i] ? miss + 1 : 0;
        if (miss >= xrdymiss) {
            rest(a);
            xinit(a);
            wn->gaveup = true;
            return xsize;
        }
        tick(a);
        report(i + 1, 2 * xsize);
    }
    rest(a);
    int er = verify(a, d, bad, xsize, 2 * xsize);
    xlock(a, lb);
    return er;
}

void xlock(int *a, int lb) {
    if (lb & 1) longwrite(a, mdlock1);
    if (lb & 2) longwrite(a, mdlock2);
    xinit(a);
}

int xverify(int *a, char *d) {
    return verify(a, d, nullptr, 0, xsize);
}
