// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble-wide link to the programmer box.
//
// The box latches the address byte when STROBE falls and the value byte when
// it rises; in the read state it shows a nibble of P1 on the status lines.
#include <csignal>

#include "common/lines.h"
#include "platform.h"
#include "utl.h"

// Empty on purpose: the settle pause between port accesses, where a slower box would get its time.
void xdl() {}

namespace {

// Where the link stands, for a run that ends in the middle of a
// transaction (eidle): the register whose address the box has latched for
// a store (-1 none), with the operation and the value of that store; whether
// the control register may be out of the idle state; and what each of the
// box's registers holds after the last store. Each is set before the port
// access from which on it may hold and cleared only after the one that
// ends it, so that at the end of any port access it says no less than the
// box has.
volatile sig_atomic_t lkp = -1, lkc, lkv;
volatile sig_atomic_t lkout;
volatile sig_atomic_t lkreg[4] = {0, 0, 0, 11};

}  // namespace

void eopen(int *a, int p, int c, int v) {
    pout(a[2], stidle);
    pout(a[0], (p & 0xFF) | (c & 0xFF));
    xdl();
    lkc = c & 12;
    lkv = v & 0x0F;
    lkp = p & 3;
    lkout = 1;
    pout(a[2], ststrobe);
    xdl();
    pout(a[0], v & 0xFF);
    xdl();
}

void eclose(int *a) {
    pout(a[2], stidle);
    int p = lkp;
    if (p >= 0) {
        int r = lkreg[p];
        lkreg[p] = lkc == opload ? lkv : lkc == opset ? (r | lkv) : lkc == opclr ? (r & lkv) : r;
    }
    lkp = -1;
    lkout = 0;
}

void eset(int *a, int p, int c, int v) {
    eopen(a, p, c, v);
    eclose(a);
}

int eget(int *a, int p) {
    pout(a[2], stidle);
    pout(a[0], p);
    xdl();
    lkout = 1;
    pout(a[2], ststrobe);
    pout(a[2], stread);
    xdl();
    for (int k = 0; k < 5; k++) delay(0);  // the read pause: the box settles the nibble
    int s = pin(a[1]);
    pout(a[2], stidle);
    lkout = 0;
    return nibble(s);
}

// A transaction cut off in the middle. The box acts on two edges of STROBE
// only: the fall latches the address on D0-D3, and the rise with AUTO FEED
// low (the control register going from 3 to 2) stores what D0-D3 then carry
// into the latched register. Nothing else that the data or control lines
// do reaches a register: while STROBE is low the data lines may change
// freely, the read state (1) stores nothing, and an address with operation 0
// (a nibble read) stores nothing either. So the one harm a transaction cut
// off can do is the store that its STROBE rise would make, and that rise
// must still come, for the link to be idle again, where the box only loops
// the data lines back. Finishing the transaction is no answer: its value
// may be the very step that must not come now (PROG falling for a byte or an
// erase). So the value on the data lines is first replaced by one that
// leaves the latched register as it is (0 for a set, 15 for a clear, what
// the register holds for a load), and then the control register goes to
// idle: the store comes and changes nothing. A control register that is
// idle already makes no edge at all; a transaction that has not yet let
// STROBE fall has latched nothing. Either way no register gets a value that
// the program did not mean for it, half written or otherwise.
void eidle(int *a) {
    int p = lkp;
    if (p >= 0) pout(a[0], lkc == opset ? 0 : lkc == opclr ? 15 : lkreg[p]);
    if (lkout) pout(a[2], stidle);
    lkp = -1;
    lkout = 0;
}

int nibble(int s) { return nibbleof(s); }

int egetd(int *a) {
    int lo = eget(a, reglo);
    int hi = eget(a, reghi);
    return lo + 16 * hi;
}

void tick(int *a) {
    ctlup(a, bxtal1);
    ctldown(a, bxtal1);
}

void setmode(int *a, int m) { eset(a, regmode, opload, m); }
void setctl(int *a, int v) { eset(a, regctl, opload, v); }
void ctlup(int *a, int bits) { eset(a, regctl, opset, bits); }
void ctldown(int *a, int bits) { eset(a, regctl, opclr, 15 & ~bits); }
