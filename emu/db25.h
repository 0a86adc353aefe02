// SPDX-License-Identifier: GPL-2.0-or-later
// The DB-25 lines of the PC parallel port that the programmer box uses, as
// the model wires them: each line's name, its pin on the connector, the
// port register and bit that carry it, and whether the port inverts it (the
// bit is 1 when the pin is low). The emulated box, the waveforms and
// kelvor-trace's replay read the port through this table and never through
// the program's own, so that they check the program rather than repeat it.
//
// D0-D3 carry the box's address and value nibbles; STROBE and AUTO FEED
// choose the box's state (idle, strobe, read); SELECT, PAPER END, ACK and
// BUSY bring a nibble back, bit 0 of the nibble first; ERROR is the chip's
// RDY/BSY. The status register's bits 0-2 belong to no line and read 1.
#pragma once

namespace emu::db25 {

// The port's registers, by their offset from its base address.
enum { data = 0, status = 1, control = 2, nregs };

struct line {
    const char *name;
    int pin;
    int reg;  // data, status or control
    int bit;
    bool inv;
};

// The lines, by index.
enum { d0, d1, d2, d3, strobe, autofd, error, select, paperend, ack, busy, nlines };

constexpr line lines[nlines] = {
    {"D0", 2, data, 0, false},
    {"D1", 3, data, 1, false},
    {"D2", 4, data, 2, false},
    {"D3", 5, data, 3, false},
    {"STROBE", 1, control, 0, true},
    {"AUTO FEED", 14, control, 1, true},
    {"ERROR", 15, status, 3, false},
    {"SELECT", 13, status, 4, false},
    {"PAPER END", 12, status, 5, false},
    {"ACK", 10, status, 6, false},
    {"BUSY", 11, status, 7, true},
};

// The status lines that carry a nibble back, bit 0 of the nibble first.
constexpr int nib[4] = {select, paperend, ack, busy};

// The bit of line l in its register.
constexpr int bit(int l) { return 1 << lines[l].bit; }

// The level of line l (1: high) in a value v of its register.
constexpr int level(int l, int v) { return (v >> lines[l].bit & 1) ^ int(lines[l].inv); }

// The bits of register r that its lines carry, and those the port inverts.
constexpr int carried(int r) {
    int m = 0;
    for (const line &x : lines)
        if (x.reg == r) m |= 1 << x.bit;
    return m;
}
constexpr int inverted(int r) {
    int m = 0;
    for (const line &x : lines)
        if (x.reg == r && x.inv) m |= 1 << x.bit;
    return m;
}

// The nibble on D0-D3 in a value v of the data register.
constexpr int datanibble(int v) {
    int n = 0;
    for (int j = 0; j < 4; j++) n |= level(d0 + j, v) << j;
    return n;
}

// The nibble a status byte s carries: the levels of the nibble's lines.
constexpr int nibbleof(int s) {
    int n = 0;
    for (int j = 0; j < 4; j++) n |= level(nib[j], s) << j;
    return n;
}

// The pin levels that carry nibble n on the nibble's lines, each at its bit
// of the status register (1: high).
constexpr int nibblepins(int n) {
    int p = 0;
    for (int j = 0; j < 4; j++) p |= (n >> j & 1) << lines[nib[j]].bit;
    return p;
}

// The status register as the port reads it with its lines at the pin
// levels p (a bit for each line at its bit of the register, 1: high): the
// inverted lines flipped, the bits no line carries at 1.
constexpr int statusof(int p) { return ((p & carried(status)) ^ inverted(status)) | (0xFF & ~carried(status)); }

// The status bits the box drives: the nibble's lines and the ready line.
constexpr int boxbits = bit(error) | bit(select) | bit(paperend) | bit(ack) | bit(busy);

}  // namespace emu::db25
