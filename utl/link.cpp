// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble-wide link to the programmer box.
//
// The box latches the address byte when STROBE falls and the value byte when
// it rises; in the read state it shows a nibble of P1 on the status lines.
#include "common/lines.h"
#include "platform.h"
#include "utl.h"

// Empty on purpose: the settle pause between port accesses, where a slower box would get its time.
void xdl() {}

void eopen(int *a, int p, int c, int v) {
    pout(a[2], stidle);
    pout(a[0], (p & 0xFF) | (c & 0xFF));
    xdl();
    pout(a[2], ststrobe);
    xdl();
    pout(a[0], v & 0xFF);
    xdl();
}

void eset(int *a, int p, int c, int v) {
    eopen(a, p, c, v);
    pout(a[2], stidle);
}

int eget(int *a, int p) {
    pout(a[2], stidle);
    pout(a[0], p);
    xdl();
    pout(a[2], ststrobe);
    pout(a[2], stread);
    xdl();
    for (int k = 0; k < 5; k++) delay(0);  // the read pause: the box settles the nibble
    int s = pin(a[1]);
    pout(a[2], stidle);
    return nibble(s);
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
