// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89C2051 in the box's socket, at the level of its programming pins;
// or one of its 20-pin family, the AT89C1051 and AT89C4051, which differ
// only in the size of their flash, the width of the address counter and the
// device code.
//
// The chip sees only its pins and the time: RST/VPP (0, 5 or 12 V), PROG
// (P3.2), XTAL1, the mode pins P3.3, P3.4, P3.5 and P3.7, and the byte the
// box drives onto P1. It answers on P1 in the read modes and on RDY/BSY
// (P3.1). It has no notion of the program that drives it.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "emu/events.h"

namespace emu {

// The largest flash of the family, the AT89C4051's.
constexpr int flashmax = 4096;
// A read of no more than a chip's first lookbytes bytes is a look at the
// chip (the wait for it to go out tells it from the next so), not work on
// it: the emulated person and kelvor-trace's replay take it so.
constexpr int lookbytes = 0x40;

// The chips of the family: flash bytes and device code.
struct kind {
    const char *name;  // lower case, as the scenario names it
    int size;
    uint8_t code;
};
extern const kind kinds[3];
constexpr long long never = LLONG_MAX;

// Levels of RST/VPP.
enum { rst0v = 0, rst5v = 5, rst12v = 12 };

// Programming modes, by the mode pins as the box's mode register carries
// them: bit 3 P3.5, bit 2 P3.4, bit 1 P3.3, bit 0 P3.7.
enum mode {
    msig = 0,    // read signature
    merase = 2,  // chip erase
    mlock2 = 6,  // write lock bit 2
    mread = 9,   // read code data
    mwrite = 13, // write code data
    mlock1 = 15, // write lock bit 1
};
const char *modename(int pins);  // "write code data", ..., or "no mode"

struct pins {
    int rst = rst0v;
    bool prog = true;   // PROG level (true = high)
    bool xtal1 = false;
    int mode = 0;       // P3.5 P3.4 P3.3 P3.7
    int p1in = -1;      // byte driven onto P1 from outside, -1 none
    bool operator==(const pins &) const = default;
};

struct chipcfg {
    int size = 2048;                      // flash bytes: the address counter counts modulo it
    uint8_t sig[3] = {0x1E, 0x21, 0xFF};  // signature bytes at 000h..002h
    std::vector<int> devcodes;            // device codes of the first reads
    long long writens = 1200000;          // byte write time
    bool neverready = false;              // RDY/BSY stays low after a write
    std::vector<int> stuck;               // per address: fixed value, -1 none
    bool strict = false;                  // misbehave on timing violations
};

class chip {
public:
    chip(const chipcfg &cfg, sink *report);

    // New pin levels at time t; the chip acts on the edges.
    void set(const pins &p, long long t);
    const pins &now() const { return levels; }

    // The byte the chip drives onto P1, or -1 when it does not drive it.
    int p1out() const;
    // RDY/BSY (P3.1): true = ready.
    bool ready(long long t) const { return t >= busyuntil; }
    bool busy(long long t) const { return !ready(t); }
    // When RDY/BSY rose or rises after the last byte write: LLONG_MIN before
    // the first, never while it stays low.
    long long readyat() const { return busyuntil; }
    // For a replay of a recorded run, in which RDY/BSY did what the record
    // shows: the busy time of the last byte write ends at t (never: not
    // until another call).
    void busyto(long long t) {
        if (nwrites > 0) busyuntil = t;
    }

    // Figures for the statistics.
    long long writes() const { return nwrites; }
    long long erases() const { return nerases; }  // chip erases that took
    long long busyns(long long t) const;

    // The flash: its first size() bytes are the chip's.
    int size() const { return cfg.size; }
    uint8_t flash[flashmax];
    int lock = 0;  // bit 0 lock bit 1, bit 1 lock bit 2
    int addr = 0;  // the address counter: 10, 11 or 12 bits by the size

private:
    void modechange(long long t);
    void p1change(int old, long long t);
    void rstchange(int old, long long t);
    void xtalrise(long long t);
    void progfall(long long t);
    void progrise(long long t);
    void vppleft(long long t);
    void bad(long long t, viol v, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
    void note(long long t, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    int devcode() const;

    chipcfg cfg;
    sink *report;
    pins levels;  // the pin levels now

    long long vppsince = -1;   // when RST reached 12 V; -1: not at 12 V
    long long p1since = 0;     // when the byte on P1 last changed
    int p1before = -1;         // the byte on P1 before that change
    long long busystart = 0, busyuntil = LLONG_MIN;  // the last byte write's busy time
    long long busyacc = 0;     // the busy time of the byte writes before it
    long long nwrites = 0;     // byte writes begun
    long long nerases = 0;     // chip erases done

    // The PROG pulse under way: taken when PROG falls.
    long long falltime = 0;
    int fallmode = 0;
    bool fallvpp = false;
    bool fallok = true;      // strict: the pulse is void
    int falldata = 0xFF;     // the byte latched for a byte write
    bool lowchange = false;  // P1 changed while PROG was low
    long long p1rise = -1;   // when the last byte write's PROG rose, until P1 changes; -1 none

    // The PROG pulse that ended at VPP, until RST leaves 12 V: when PROG
    // rose (-1: none), and what its work changed, to undo it when strict.
    long long riset = -1;
    bool rosedone = false;
    int roseaddr = 0, roselock = 0;
    uint8_t roseflash[flashmax];

    // Device codes: one entry per signature read, a read being the time
    // between two RST rises in which the counter stood at 001h in
    // signature mode.
    size_t sigread = 0;     // the signature read under way, counted from 0
    bool devshown = false;  // the counter has stood at 001h in this read
};

}  // namespace emu
