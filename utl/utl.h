// SPDX-License-Identifier: GPL-2.0-or-later
// Programmer hardware routines: the link to the box on the parallel port,
// the presence test and signature read, and the chip operations.
//
// Every routine takes a port triple a: a[0] data, a[1] status, a[2] control
// register address.
#pragma once

// The link's states: values of the port's control register.
constexpr int stidle = 2;    // STROBE high, AUTO FEED low: the box loops D0-D3 back
constexpr int ststrobe = 3;  // both low: the box latches on the edges of STROBE
constexpr int stread = 1;    // STROBE low, AUTO FEED high: the box shows a nibble of P1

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

// Bytes of the code memory of the chip the run works on (the AT89C2051's
// 2048 unless the front end says otherwise), at most xmax.
extern int xsize;
constexpr int xmax = 4096;

// Link transactions.
void eset(int *a, int p, int c, int v);  // write v to box register (p, c)
void eopen(int *a, int p, int c, int v); // eset but its last step: the box stores v when STROBE
                                         // rises, with the idle state written to the control register
void eclose(int *a);                     // the last step of eset: control to idle, the box stores v
void eidle(int *a);                      // the link to idle, a register write under way abandoned
int eget(int *a, int p);                 // read a nibble of register p (1, 2)
int egetd(int *a);                       // read the chip's data byte
void tick(int *a);                       // advance the chip's address counter
void xdl();                              // settle pause between accesses
int nibble(int s);                       // the status nibble of status byte s

// Register writes by name: the chip mode, the whole register 3, and bits of
// register 3 raised or lowered, the others kept.
void setmode(int *a, int m);
void setctl(int *a, int v);
void ctlup(int *a, int bits);
void ctldown(int *a, int bits);

// Presence test (0: the box answered and is in the rest state, 1: not) and
// the three signature bytes.
int xinit(int *a);
void getsign(int *a, int *s);

// Pieces of the box self-test. xloop: v on the data lines in the idle
// state, and the status register read at once, as the presence test reads
// it. xshow: the box drives byte b onto P1 itself, from registers 1 and 2
// with P3.4 high, which is no chip mode: RST stays at 5 V and PROG high, so
// a chip in the socket takes nothing; a read of P1 then has a known answer.
// xinit puts the box back at rest.
int xloop(int *a, int v);
void xshow(int *a, int b);

// What a write found besides its count. The byte programming pulses, each
// timed on the platform's clock from just before the port write that lowers
// PROG to just after the one that raises it: how many were longer than the
// chip allows (xpulsemax), and the longest of all. And whether it gave up
// on a chip that did not get ready (its lock bits then unwritten).
constexpr long long xpulsemax = 110000;
struct writenote {
    int longpulses;
    long long longest;  // ns
    bool gaveup;
};

// The box out of its rest state. A chip operation calls xleave(a) before it
// takes the box out of rest (RST to 12 V, a write mode, P1 driven by the
// box) and its rest move calls xback() once the box is back in it. While
// the box is out, a fatal signal ends the run at the end of a port access,
// and a run that ends then (such a signal, or a fatal error) first brings
// the link to idle and puts the box at rest: xstop, which runs at the end
// of the run. xaway tells whether the box is out of rest.
void xleave(int *a);
void xback();
void xstop();
int xaway();

// Chip operations on the code memory; each returns the number of addresses
// that failed (xread always 0). xwrite programs every byte, FFh too, unless
// skipff leaves those out, verifies them, writes the lock bits of lb, and
// fills wn. xlock writes the lock bits of lb alone: bit 0 lock bit 1, bit 1
// lock bit 2, in that order.
int xclear(int *a);
int xread(int *a, char *d);
int xwrite(int *a, char *d, int lb, bool skipff, writenote *wn);
void xlock(int *a, int lb);
int xverify(int *a, char *d);

// Where the last verify (xverify's, or xwrite's) found the chip differ from
// the image: the number of such addresses, and the first xdiffmax of them
// with the chip's byte and the image's. A write abandoned before its
// verify leaves none.
constexpr int xdiffmax = 8;
struct diffat {
    int addr, chip, file;
};
extern int xndiff;
extern diffat xdiff[xdiffmax];

// Progress of the chip operations: when set, called with the work done so
// far and the whole work of the operation. Set by the front end.
extern void (*xprog)(int done, int total);

// Ready wait of a byte write: the longest wait for the chip's ready line,
// and the number of bytes in a row whose wait runs out before the write is
// abandoned as a chip that does not answer.
constexpr long long xrdyns = 20000000;
constexpr int xrdymiss = 4;
