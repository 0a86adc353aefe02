// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble-wide link to the programmer box.
//
// The box latches the address byte when STROBE falls and the value byte when
// it rises; in the read state it shows a nibble of P1 on the status lines.
// Between two accesses the box needs no settle time of its own: the port's
// access time gives it, and a link that is faster spaces its line changes
// itself.
#include "utl.h"

void eopen(box &b, int p, int c, int v) {
    b.lk->put(pctl, stidle);
    b.lk->put(pdata, (p & 0xFF) | (c & 0xFF));
    b.lkc = c & 12;
    b.lkv = v & 0x0F;
    b.lkp = p & 3;
    b.lkout = 1;
    b.lk->put(pctl, ststrobe);
    b.lk->put(pdata, v & 0xFF);
}

void eclose(box &b) {
    b.lk->put(pctl, stidle);
    int p = b.lkp;
    if (p >= 0) {
        int r = b.lkreg[p];
        b.lkreg[p] = b.lkc == opload ? b.lkv : b.lkc == opset ? (r | b.lkv) : b.lkc == opclr ? (r & b.lkv) : r;
    }
    b.lkp = -1;
    b.lkout = 0;
}

void eset(box &b, int p, int c, int v) {
    eopen(b, p, c, v);
    eclose(b);
}

namespace {

// A nibble read up to its status read: register p latched, the read
// state, and the read pause in which the box settles the nibble.
void ask(box &b, int p) {
    b.lk->put(pctl, stidle);
    b.lk->put(pdata, p);
    b.lkout = 1;
    b.lk->put(pctl, ststrobe);
    b.lk->put(pctl, stread);
    for (int k = 0; k < 5; k++) b.lk->pause();
}

// The end of a nibble read: back to idle.
void done(box &b) {
    b.lk->put(pctl, stidle);
    b.lkout = 0;
}

}  // namespace

int eget(box &b, int p) {
    ask(b, p);
    int s = b.lk->get();
    done(b);
    return nibbleof(s);
}

void elater(box &b, int p, int *s) {
    ask(b, p);
    b.lk->later(s);
    done(b);
}

// A transaction cut off in the middle. The box acts on two edges of STROBE
// only: the fall latches the address on D0-D3, and the rise with AUTO FEED
// low (the control register going from strobe to idle) stores what D0-D3
// then carry into the latched register. Nothing else that the data or
// control lines do reaches a register: while STROBE is low the data lines
// may change freely, the read state stores nothing, and an address with
// operation 0 (a nibble read) stores nothing either. So the one harm a
// transaction cut off can do is the store that its STROBE rise would make,
// and that rise must still come, for the link to be idle again, where the
// box only loops the data lines back. Finishing the transaction is no
// answer: its value may be the very step that must not come now (PROG
// falling for a byte or an erase). So the value on the data lines is first
// replaced by one that leaves the latched register as it is (0 for a set,
// 15 for a clear, what the register holds for a load), and then the
// control register goes to idle: the store comes and changes nothing. A
// control register that is idle already makes no edge at all; a
// transaction that has not yet let STROBE fall has latched nothing. Either
// way no register gets a value that the program did not mean for it, half
// written or otherwise.
void eidle(box &b) {
    int p = b.lkp;
    if (p >= 0) b.lk->put(pdata, b.lkc == opset ? 0 : b.lkc == opclr ? 15 : b.lkreg[p]);
    if (b.lkout) b.lk->put(pctl, stidle);
    b.lkp = -1;
    b.lkout = 0;
}

int egetd(box &b) {
    int lo = eget(b, reglo);
    int hi = eget(b, reghi);
    return lo + 16 * hi;
}

void tick(box &b) {
    ctlup(b, bxtal1);
    ctldown(b, bxtal1);
}

void setmode(box &b, int m) { eset(b, regmode, opload, m); }
void setctl(box &b, int v) { eset(b, regctl, opload, v); }
void ctlup(box &b, int bits) { eset(b, regctl, opset, bits); }
void ctldown(box &b, int bits) { eset(b, regctl, opclr, 15 & ~bits); }
