// Presence test, signature read and the chip operations of the AT89C2051.
#include "platform.h"
#include "utl.h"

void (*xprog)(int done, int total);

namespace {

void prog(int done, int total) {
    if (xprog) xprog(done, total);
}

// Opens the chip for reading code data at address 0.
void rentry(int *a) {
    eset(a, 3, 4, 11);
    delay(10);
    eset(a, 3, 4, 9);
    eset(a, 0, 4, 9);
    delay(25);
}

// Back to the rest state: mode 0, RST at 5 V.
void rclose(int *a) {
    eset(a, 0, 4, 0);
    eset(a, 3, 4, 9);
}

// PROG low for 10 ms at 12 V: erase or lock-bit write, by the mode code.
// The chip wants VPP on RST for 10 us before PROG falls; one register write
// alone is only a few microseconds, so two short pauses stand between.
void longpulse(int *a) {
    eset(a, 3, 4, 8);
    delay(0);
    delay(0);
    eset(a, 3, 4, 0);
    delay(10);
    eset(a, 3, 4, 11);
}

// The read walk of verify: bytes differing from d. base and total place
// its progress inside the operation that runs it.
// A byte in bad (when given) counts as failed whatever it reads.
int vwalk(int *a, char *d, const bool *bad, int base, int total) {
    int er = 0;
    for (int i = 0; i < 2048; i++) {
        if ((unsigned char)egetd(a) != (unsigned char)d[i] || (bad && bad[i])) er++;
        tick(a);
        prog(base + i + 1, total);
    }
    return er;
}

int verify(int *a, char *d, const bool *bad, int base, int total) {
    rentry(a);
    int er = vwalk(a, d, bad, base, total);
    rclose(a);
    return er;
}

}  // namespace

int xinit(int *a) {
    pout(a[2], 2);
    pout(a[0], 5);
    if (((pin(a[1]) >> 4) ^ 8) != 5) return 1;
    pout(a[0], 10);
    if (((pin(a[1]) >> 4) ^ 8) != 10) return 1;
    egetd(a);
    eset(a, 0, 4, 0);
    eset(a, 3, 4, 9);
    return 0;
}

void getsign(int *a, int *s) {
    eset(a, 3, 4, 11);
    delay(20);
    eset(a, 3, 4, 9);
    eset(a, 0, 4, 0);
    delay(25);
    for (int i = 0; i < 3; i++) {
        s[i] = egetd(a);
        tick(a);
    }
    eset(a, 0, 4, 0);
    eset(a, 3, 4, 11);
}

int xclear(int *a) {
    int er = 0;
    eset(a, 0, 4, 2);
    longpulse(a);
    eset(a, 0, 4, 0);
    rentry(a);
    for (int i = 0; i < 2048; i++) {
        if (egetd(a) != 0xFF) er++;
        tick(a);
        prog(i + 1, 2048);
    }
    rclose(a);
    xinit(a);
    return er;
}

int xread(int *a, char *d) {
    rentry(a);
    for (int i = 0; i < 2048; i++) {
        d[i] = (char)egetd(a);
        tick(a);
        prog(i + 1, 2048);
    }
    rclose(a);
    return 0;
}

int xwrite(int *a, char *d, int lb) {
    eset(a, 3, 4, 11);
    delay(10);
    eset(a, 3, 4, 8);
    eset(a, 0, 4, 13);
    delay(25);
    bool bad[2048] = {};
    int miss = 0;
    for (int i = 0; i < 2048; i++) {
        unsigned char b = (unsigned char)d[i];
        eset(a, 1, 4, b & 0x0F);
        eset(a, 2, 4, (b >> 4) & 0x0F);
        eset(a, 3, 12, 7);
        delay(0);
        delay(0);
        delay(0);
        eset(a, 3, 8, 8);
        delay(0);
        // Ready wait, bounded: a chip that never gets ready counts the byte
        // as bad, and several such bytes in a row abandon the write.
        long long end = clockns() + xrdyns;
        bool rdy = false;
        for (;;) {
            if (pin(a[1]) & 0x08) {
                rdy = true;
                break;
            }
            if (clockns() >= end) break;
        }
        bad[i] = !rdy;
        miss = rdy ? 0 : miss + 1;
        if (miss >= xrdymiss) {
            rclose(a);
            xinit(a);
            return 2048;
        }
        tick(a);
        prog(i + 1, 4096);
    }
    rclose(a);
    int er = verify(a, d, bad, 2048, 4096);
    if (lb & 1) {
        eset(a, 0, 4, 15);
        longpulse(a);
        eset(a, 0, 4, 0);
    }
    if (lb & 2) {
        eset(a, 0, 4, 6);
        longpulse(a);
        eset(a, 0, 4, 0);
    }
    xinit(a);
    return er;
}

int xverify(int *a, char *d) {
    return verify(a, d, nullptr, 0, 2048);
}
