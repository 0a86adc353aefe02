// SPDX-License-Identifier: GPL-2.0-or-later
// Programmer hardware routines: the transactions of the link to the box,
// the presence test and signature read, and the chip operations.
//
// Every routine takes the box it works on (struct box below): its link,
// what the link has latched, the chip's kind, the image and what the last
// verify found.
#pragma once

#include <csignal>

#include "link.h"

// The box's registers: p of a register write.
constexpr int regmode = 0;  // mode pins P3.5 P3.4 P3.3 P3.7: a chip mode below
constexpr int reglo = 1;    // P1.0-P1.3: written in the write modes, read in the read state
constexpr int reghi = 2;    // P1.4-P1.7, likewise
constexpr int regctl = 3;   // PROG, XTAL1 and RST: the bits below

// What a register write does with its value: c of a register write.
constexpr int opload = 4;  // replace the register
constexpr int opset = 8;   // set the bits that are 1 in the value
constexpr int opclr = 12;  // clear the bits that are 0 in the value

// Bits of register 3.
constexpr int bprog = 8;   // PROG (P3.2) high
constexpr int bxtal1 = 4;  // XTAL1 high
constexpr int brst0v = 2;  // RST forced to 0 V, whatever bit 0 holds
constexpr int brst5v = 1;  // RST at 5 V; clear: at 12 V (VPP)

// Chip modes, as register 0 carries them.
constexpr int mdread = 9;    // read code data
constexpr int mdwrite = 13;  // write code data
constexpr int mderase = 2;   // chip erase
constexpr int mdlock1 = 15;  // write lock bit 1
constexpr int mdlock2 = 6;   // write lock bit 2
constexpr int mdsign = 0;    // read signature bytes; also the neutral mode between steps

// The chips of the 20-pin family, which share the socket, the pins and the
// programming modes and timing: their names, bytes of flash and device codes
// (signature address 001h; the maker code at 000h is 1Eh for all).
struct chipkind {
    const char *name;
    int size;
    int code;
};
constexpr int nchips = 3;
extern const chipkind chips[nchips];
// The kind whose device code is code, or nullptr.
const chipkind *chipbycode(int code);

// The largest code memory of the family.
constexpr int xmax = 4096;

// What the last verify (xverify's, or xwrite's) found where the chip
// differs from the image: the chip's byte and the image's at addr.
constexpr int xdiffmax = 8;
struct diffat {
    int addr, chip, file;
};

// One chip of the run, as the log records it: its number (from 1), the
// signature it answered, when it was taken (wall clock, seconds since
// 1970), the steps that ran with their counts (last: the last clear,
// write or verify, which decides the chip's verdict, -1 none), the SHA-256
// of the image written (else of the one verified), and its serial number;
// the SHA-256 of the file's own bytes (fhashed: a regular file that could
// be read), and where the chip differed from the image in the step that
// decided its verdict (ndiff of them, the first xdiffmax kept).
struct chiprec {
    int n, sgn[3];
    long long when;
    int nsteps, last;
    const char *step[4];
    int count[4];
    int hashed;
    unsigned char sha[32];
    int serial;
    unsigned long long ser;
    int fhashed;
    unsigned char fsha[32];
    int ndiff;
    diffat diff[xdiffmax];
};

// One box and the chip in its socket: everything the routines here keep
// of them, for one run.
//
// The link's state (lk*) says where the link stands for a run that ends in
// the middle of a transaction (eidle): the register whose address the box
// has latched for a store (lkp, -1 none), with the operation and the value
// of that store; whether the control register may be out of the idle
// state; and what each of the box's registers holds after the last store.
// Each is set before the port access from which on it may hold and
// cleared only after the one that ends it, so that at the end of any port
// access it says no less than the box has. It and away are read by the end
// of a run that a signal ends (xstop), hence volatile sig_atomic_t.
struct box {
    boxlink *lk = nullptr;
    volatile sig_atomic_t lkp = -1, lkc = 0, lkv = 0, lkout = 0;
    volatile sig_atomic_t lkreg[4] = {0, 0, 0, 11};
    volatile sig_atomic_t away = 0;  // out of its rest state (xleave)

    // The chip the run works on: its size is the image's and every chip
    // operation's. The AT89C2051 unless the front end says otherwise.
    const chipkind *kind = &chips[1];
    int size() const { return kind->size; }

    // The image buffer, size() bytes, byte i chip code address i; null
    // until the search allocates it (for xmax bytes while the chip is not
    // known yet).
    char *img = nullptr;

    // Where the last verify found the chip differ from the image: the
    // number of such addresses, and the first xdiffmax of them. A write
    // abandoned before its verify leaves none.
    int ndiff = 0;
    diffat diff[xdiffmax] = {};
    bool allff = false;  // the last verify read FFh at every address

    // Progress of the chip operations: when set, called with the work
    // done so far and the whole work of the operation.
    void (*prog)(int done, int total) = nullptr;

    // The chip taken last, for the log.
    chiprec rec = {};
};

// Link transactions.
void eset(box &b, int p, int c, int v);   // write v to box register (p, c)
void eopen(box &b, int p, int c, int v);  // eset but its last step: the box stores v when STROBE
                                          // rises, with the idle state written to the control register
void eclose(box &b);                      // the last step of eset: control to idle, the box stores v
void eidle(box &b);                       // the link to idle, a register write under way abandoned
int eget(box &b, int p);                  // read a nibble of register p (1, 2)
void elater(box &b, int p, int *s);       // the same read, its status byte in *s after the link's flush
int egetd(box &b);                        // read the chip's data byte
void tick(box &b);                        // advance the chip's address counter

// Register writes by name: the chip mode, the whole register 3, and bits of
// register 3 raised or lowered, the others kept.
void setmode(box &b, int m);
void setctl(box &b, int v);
void ctlup(box &b, int bits);
void ctldown(box &b, int bits);

// Presence test (0: the box answered and is in the rest state, 1: not) and
// the three signature bytes.
int xinit(box &b);
void getsign(box &b, int *s);

// Pieces of the box self-test. xloop: v on the data lines in the idle
// state, and the status register read at once, as the presence test reads
// it. xshow: the box drives byte v onto P1 itself, from registers 1 and 2
// with P3.4 high, which is no chip mode: RST stays at 5 V and PROG high, so
// a chip in the socket takes nothing; a read of P1 then has a known answer.
// xinit puts the box back at rest.
int xloop(box &b, int v);
void xshow(box &b, int v);

// What a write found besides its count. The byte programming pulses, each
// timed on the link's clock from just before the port write that lowers
// PROG to just after the one that raises it: how many were longer than the
// chip allows (xpulsemax), and the longest of all. And whether it gave up
// on a chip that did not get ready (its lock bits then unwritten).
constexpr long long xpulsemax = 110000;
struct writenote {
    int longpulses;
    long long longest;  // ns
    bool gaveup;
};

// The box out of its rest state. A chip operation calls xleave(b) before it
// takes the box out of rest (RST to 12 V, a write mode, P1 driven by the
// box) and its rest move calls xback(b) once the box is back in it. While
// the box is out, a fatal signal ends the run at the end of a port access,
// and a run that ends then (such a signal, or a fatal error) first brings
// the link to idle and puts the box at rest: xstop, which runs at the end
// of the run.
void xleave(box &b);
void xback(box &b);
void xstop();

// Chip operations on the code memory of b's chip. xclear, xwrite and
// xverify return the number of addresses that failed. xread reads the
// chip into r. xwrite programs b's image, every byte, FFh too, unless
// skipff leaves those out, verifies it, writes the lock bits of lb, and
// fills wn. xlock writes the lock bits of lb alone: bit 0 lock bit 1, bit 1
// lock bit 2, in that order.
int xclear(box &b);
void xread(box &b, char *r);
// The n bytes from address from into r, the address counter walked there
// first: a short look at a chip, as the wait for it to go out takes.
void xpeek(box &b, char *r, int from, int n);
int xwrite(box &b, int lb, bool skipff, writenote *wn);
void xlock(box &b, int lb);
int xverify(box &b);

// Ready wait of a byte write: the longest wait for the chip's ready line,
// and the number of bytes in a row whose wait runs out before the write is
// abandoned as a chip that does not answer.
constexpr long long xrdyns = 20000000;
constexpr int xrdymiss = 4;
