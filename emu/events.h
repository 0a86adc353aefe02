// SPDX-License-Identifier: GPL-2.0-or-later
// What the emulated box and chip report while they run: events for the
// trace, timing violations, and the figures of the run's statistics.
#pragma once

#include <string>
#include <vector>

namespace emu {

// The datasheet limits that the chip and the box check.
enum class viol {
    bytewidth,   // PROG low 1 .. 110 us for a byte write
    lockwidth,   // PROG low at least 1 us for a lock-bit write
    erasetime,   // PROG low at least 10 ms for chip erase
    vppsetup,    // RST at 12 V at least 10 us before PROG falls
    vpphold,     // RST at 12 V at least 10 us after PROG rises
    datasetup,   // data on P1 at least 1 us before PROG falls
    datahold,    // data on P1 held at least 1 us after PROG rises
    datalow,     // data on P1 unchanged while PROG is low
    xtalrdy,     // next XTAL1 rise at least 1 us after RDY rises
    xtalbusy,    // XTAL1 rise while busy
    progbusy,    // PROG pulse begun while busy
    unsettled,   // status nibble read before it has settled
    count
};

// Short name of a violation kind (one word, for statistics keys) and its
// description with the limit.
const char *violkey(viol v);
const char *violtext(viol v);

// The pct-th percentile of v by nearest rank, 0 for none; reorders v.
long long percentile(std::vector<long long> &v, int pct);

// The receiver of what happens in the box and the chip. Times are
// nanoseconds on the clock in use.
class sink {
public:
    virtual ~sink() = default;
    // True when event texts are wanted (formatting them costs time).
    virtual bool tracing() const { return false; }
    virtual void event(long long, const std::string &) {}
    virtual void violation(long long, viol, const std::string &) {}
    // A PROG pulse in write code data mode, with its low width.
    virtual void pulse(long long) {}
    // A status read of the box while the chip is busy.
    virtual void busyread() {}
};

}  // namespace emu
