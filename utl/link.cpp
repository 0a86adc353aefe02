// The nibble-wide link to the programmer box.
//
// Control register: 2 idle (loop-back), 3 strobe, 1 read. The box latches
// the address byte when STROBE falls and the value byte when it rises.
#include "platform.h"
#include "utl.h"

void xdl() {}

void eset(int *a, int p, int c, int v) {
    pout(a[2], 2);
    pout(a[0], (p & 0xFF) | (c & 0xFF));
    xdl();
    pout(a[2], 3);
    xdl();
    pout(a[0], v & 0xFF);
    xdl();
    pout(a[2], 2);
}

int eget(int *a, int p) {
    pout(a[2], 2);
    pout(a[0], p);
    xdl();
    pout(a[2], 3);
    pout(a[2], 1);
    xdl();
    for (int k = 0; k < 5; k++) delay(0);
    int s = pin(a[1]);
    pout(a[2], 2);
    return ((s >> 4) ^ 8) & 0x0F;
}

int egetd(int *a) {
    int lo = eget(a, 1);
    int hi = eget(a, 2);
    return lo + 16 * hi;
}

void tick(int *a) {
    eset(a, 3, 8, 4);
    eset(a, 3, 12, 11);
}
