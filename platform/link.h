// SPDX-License-Identifier: GPL-2.0-or-later
// The link to one programmer box: the box's lines as the port registers
// carry them, and the object through which the core reaches one box.
//
// A run chooses its link when it finds the box: the machine's parallel
// ports give one each (ppdev or direct register access on Linux, the
// emulated port in kelvor-sim, a recording port in the tests), and other
// kinds of link (linkkinds below: a USB bridge) are opened by name.
// Console, keyboard, clock, heap and exit stay the machine's services
// (platform.h).
#pragma once

#include "lines.h"
#include "platform.h"

// The control register for the link's states, from the levels of STROBE
// and AUTO FEED (1: high) with the port's inversions.
constexpr int ctlword(int strobe, int autofd) {
    return ((strobe ^ int(plines[lstrobe].inv)) << plines[lstrobe].bit) |
           ((autofd ^ int(plines[lautofd].inv)) << plines[lautofd].bit);
}
constexpr int stidle = ctlword(1, 0);    // STROBE high, AUTO FEED low: the box loops D0-D3 back
constexpr int ststrobe = ctlword(0, 0);  // both low: the box latches on the edges of STROBE
constexpr int stread = ctlword(0, 1);    // STROBE low, AUTO FEED high: the box shows a nibble of P1

// One box, reached through a port's three registers. put stores a value
// in the data (pdata) or control (pctl) register; get reads the status
// register, everything put before it applied. A link may queue what it is
// given and apply it at the next read or flush (a USB bridge sends a batch
// at a time); the parallel port's link applies each access at once, and
// its defaults below are that plain link's.
struct boxlink {
    virtual ~boxlink() = default;

    virtual void put(int reg, int v) = 0;
    virtual int get() = 0;
    // A status read whose value is only needed later: *s holds it after
    // the next flush (or get). The plain link reads at once.
    virtual void later(int *s) { *s = get(); }
    // Everything queued applied, and every later read in.
    virtual void flush() {}

    // A status read once line l of the status register has come high, or
    // once ns nanoseconds have passed without it (the ready wait of a byte
    // write): the status read then. The plain link reads the status again
    // and again, and once more after the time has run out, so that a
    // process stopped or preempted in the wait still finds a line that
    // came high meanwhile.
    virtual int until(int l, long long ns) {
        long long end = clockns() + ns;
        for (;;) {
            bool late = clockns() >= end;
            int s = get();
            if (level(l, s) || late) return s;
        }
    }

    // The short pause (a few microseconds, delay(0) on the port) and a
    // pause of ms milliseconds, in order with the accesses.
    virtual void pause() { delay(0); }
    virtual void wait(int ms) { delay(ms); }
    // The link's clock in nanoseconds: for a link that queues, the time at
    // which what is queued so far will have been applied. Pulses are timed
    // on it.
    virtual long long now() { return clockns(); }

    // Whether the port stopped answering in this run: nothing read since
    // is what the box said.
    virtual bool lost() = 0;
    // The port as the run's lines and its log name it ("LPT1"), and in
    // full for messages ("LPT1 (/dev/parport0)").
    virtual const char *port() const = 0;
    virtual const char *name() const = 0;
};

// The link to the box on parallel port LPTk+1 (k 0 to 3), or nullptr
// where the port table lists no such port. The machine owns it; it stays
// for the whole run. Opening the port's device waits for the first access.
boxlink *lptlink(int k);

// The other kinds of link the machine has, by the name that --port gives
// them (--port=KIND, or --port=KIND:NAME with NAME a device string): a
// table, so that a kind is one file of the platform and its row. A kind
// that the machine cannot have is not in its table.
struct linkkind {
    const char *name;  // "ftdi"
    const char *what;  // the device, as the search's lines name it: "FT232H"
    const char *kind;  // the kind of device, for the search's first line: "USB bridges"
    // Calls each(tag, devstr, about) for every device of this kind that the
    // machine has, in order: its tag for the search's line ("001/005"), the
    // device string that names it alone, and a few words about it (its serial
    // number); returns their number.
    int (*list)(void (*each)(const char *tag, const char *devstr, const char *about, void *to), void *to);
    // The link to the device that devstr names ("" for the one device of
    // this kind there is), opened and ready; nullptr after one line on
    // standard error that says why not and what to do. The machine owns
    // it; it stays for the whole run.
    boxlink *(*open)(const char *devstr);
};
// The table and its number of rows.
extern const linkkind linkkinds[];
extern const int nlinkkinds;
