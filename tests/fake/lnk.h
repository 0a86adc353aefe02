// SPDX-License-Identifier: GPL-2.0-or-later
// The link to the programmer box as the box sees it at the port: the
// accesses of a register write and of a nibble read, built from the box's
// protocol and read back from a list of accesses, for the tests that drive
// or watch a port (the core on a recording platform, the emulated box, the
// emulated PC, the traces of kelvor-sim).
//
// Port registers: 0 data (D0-D3), 1 status, 2 control. Control 2 is the idle
// state (the status loops D0-D3 back), 3 strobe, 1 the read state. A
// register write puts the address nibble (register p | operation c) on the
// data lines, lets STROBE fall, puts the value nibble there and lets STROBE
// rise. A nibble read strobes the address of register p with operation 0,
// enters the read state, pauses for the box to settle the nibble, reads the
// status and goes idle; status bits 4-6 carry nibble bits 0-2, bit 7 the
// inverse of nibble bit 3.
#pragma once

#include <cstddef>
#include <vector>

namespace lnk {

// One access at the port: a write ('o') to register reg of value v, a read
// ('i') of register reg that gave v (-1: not given), or a pause ('d') of
// reg milliseconds (0: the short pause).
struct acc {
    char op;
    int reg;
    int v;
    bool operator==(const acc &) const = default;
};

// The pauses of the read state before the status is read.
constexpr int readpauses = 5;

// The accesses of a register write, and of a nibble read whose status read
// gives status.
std::vector<acc> eset(int p, int c, int v);
std::vector<acc> eget(int p, int status = -1);

// The nibble a status byte carries, and a status byte carrying nibble n
// (RDY high, the unused bits 1).
int nibble(int status);
int status(int n);

// A link move read back: a register write ('e': a the address byte p | c,
// v the value) or a nibble read ('g': a the register, v the nibble, -1 when
// the read's value is not given; pauses in its read state).
struct move {
    char k;
    int a, v;
    int pauses = 0;
};

// The length of the move that begins at s[i], stored in m; 0 when none does.
size_t decode(const std::vector<acc> &s, size_t i, move &m);

// Joins lists of accesses.
std::vector<acc> operator+(std::vector<acc> a, const std::vector<acc> &b);

}  // namespace lnk
