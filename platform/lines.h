// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of the PC parallel port that the programmer box uses, as data:
// each line's name, its pin on the DB-25 connector, the port register and
// bit that carry it, and whether the port inverts it (the bit is 1 when the
// pin is low). The table belongs to the link layer (link.h): the links,
// the link transactions and the box self-test read the lines through it.
// The model of the box (emu/db25.h) keeps its own on purpose: it is what
// the program is checked against.
#pragma once

// The port's registers, as offsets from its base address.
constexpr int pdata = 0;    // D0-D7, written
constexpr int pstatus = 1;  // read
constexpr int pctl = 2;     // written

struct pline {
    const char *name;
    int pin;
    int reg;  // pdata, pstatus or pctl
    int bit;
    bool inv;
};

// The lines, by index.
enum { ld0, ld1, ld2, ld3, lstrobe, lautofd, lerror, lselect, lpaperend, lack, lbusy, nplines };

constexpr pline plines[nplines] = {
    {"D0", 2, pdata, 0, false},
    {"D1", 3, pdata, 1, false},
    {"D2", 4, pdata, 2, false},
    {"D3", 5, pdata, 3, false},
    {"STROBE", 1, pctl, 0, true},
    {"AUTO FEED", 14, pctl, 1, true},
    {"ERROR", 15, pstatus, 3, false},
    {"SELECT", 13, pstatus, 4, false},
    {"PAPER END", 12, pstatus, 5, false},
    {"ACK", 10, pstatus, 6, false},
    {"BUSY", 11, pstatus, 7, true},
};

// The status lines that carry the box's nibble, bit 0 of the nibble first;
// ERROR is the chip's ready line.
constexpr int lnib[4] = {lselect, lpaperend, lack, lbusy};

// The bit of line l in its register.
constexpr int lbit(int l) { return 1 << plines[l].bit; }

// The level of line l (1: high) in a value v of its register.
constexpr int level(int l, int v) { return (v >> plines[l].bit & 1) ^ int(plines[l].inv); }

// The nibble a status byte carries: the levels of the nibble's lines.
constexpr int nibbleof(int s) {
    int n = 0;
    for (int j = 0; j < 4; j++) n |= level(lnib[j], s) << j;
    return n;
}

// The status bits the box drives: the nibble's lines and the ready line.
constexpr int boxbits = lbit(lerror) | lbit(lselect) | lbit(lpaperend) | lbit(lack) | lbit(lbusy);
