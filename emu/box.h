// SPDX-License-Identifier: GPL-2.0-or-later
// The programmer box on a parallel port, at the level of the port's pins.
//
// STROBE (control bit 0, inverted) and AUTO FEED (control bit 1, inverted)
// give the box three states: idle (STROBE high: the status nibble loops the
// data lines D0-D3 back), strobe (both low) and read (STROBE low, AUTO FEED
// high: the status nibble shows a nibble of P1). STROBE falling latches the
// address nibble on D0-D3 (register p = bits 0-1, operation c = bits 2-3);
// STROBE rising with AUTO FEED low stores the value nibble then on D0-D3
// into register p: c = 4 load, 8 set bits (OR), 12 clear bits (AND).
//
// Registers to the socket: 0 mode pins (P3.5 P3.4 P3.3 P3.7), 1 and 2 the
// low and high nibble the box drives onto P1 while P3.4 is high, 3 control:
// bit 3 PROG, bit 2 XTAL1, bit 1 RST forced to 0 V, bit 0 RST at 5 V (clear:
// 12 V). At power-on the box's reset clears registers 0 to 2 and puts 11
// into register 3 (RST at 0 V, PROG high, XTAL1 low).
//
// A bare loop-back plug in the box's place wires D0-D3 to the four status
// lines in every state and leaves ERROR open (it reads high); it latches
// nothing and has no socket.
//
// Which register bit carries each line, and which lines the port inverts,
// the box takes from the table of emu/db25.h.
#pragma once

#include "emu/chip.h"
#include "emu/events.h"

namespace emu {

// Lines of the port's DB-25 held at a level by a fault (a short to ground or
// to the supply, a broken wire at a pulled-up input): D0-D3 as bits 0-3 of
// the data lines, which the box then sees at that level too; the status
// lines as bits 3-7 of the status register, by the level of their pin
// (pin 11, BUSY, held low reads as a 1 in bit 7, as the port inverts it).
struct wiring {
    int datalow = 0, datahigh = 0;
    int statlow = 0, stathigh = 0;
};

struct boxcfg {
    bool power = true;
    long long settlens = 5000;  // the read state's nibble is valid after this
    bool strict = false;        // an early read sees the old nibble
    bool plug = false;          // a bare loop-back plug: D0-D3 on the status lines, nothing else
    wiring faults;
};

class box {
public:
    box(const boxcfg &cfg, chip *socket, sink *report);  // socket: nullptr when empty

    // Port writes and the status read, at time t.
    void data(int v, long long t);
    void control(int v, long long t);
    int status(long long t);

    // The byte on P1: the box's registers while P3.4 is high, else the
    // chip's output, else the pull-ups' FFh.
    int p1() const;

    // The levels the box drives onto the socket's pins from its registers.
    pins drives() const;
    // What the status nibble shows at t: 1 or 2 for the low or the high
    // nibble of P1 (the read state with register 1 or 2 addressed, and the
    // nibble settled unless the box is lax about it), 0 for anything else.
    int shows(long long t) const;
    // A chip put into the socket at time t: it sees the pins as they stand.
    void insert(chip *c, long long t);

    int reg[4] = {0, 0, 0, 11};

private:
    void store(int p, int c, int v, long long t);
    void drive(long long t);
    int nibble() const;  // what the status lines carry now, settled
    int lines(int p) const;  // the status byte from the status lines' pin levels p, as the faulty lines give it

    boxcfg cfg;
    chip *socket;             // the chip in the socket, nullptr for none
    sink *report;
    int datalines = 0;        // data lines as last written
    int ctllines = 0;         // control register as last written
    int addrreg = 0;          // the latched address: register
    int addrop = 0;           // and operation
    long long readsince = 0;  // when the read state began
    int oldnibble = 0;        // the nibble shown when it began
};

}  // namespace emu
