// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-trace: the trace of a run, from kelvor or kelvor-sim, replayed on
// the emulated programmer box and chip.
//
// The port writes go to the box at their recorded times; the chip in its
// socket reacts to the pins as in kelvor-sim and reports its timing
// violations and PROG pulses. The box's status reads are compared with what
// the emulated box shows at the same time. What the trace cannot tell is
// taken from it where it first shows: the chip's code memory (a bit is
// known once a read has shown it or an erase or a write has set it), the
// end of each byte write's busy time (where RDY/BSY rose in the record),
// and, without a scenario, when the chip went into the socket (the signature
// read in which the status lines first showed something other than an
// empty socket).
#pragma once

#include <string>
#include <vector>

#include "emu/box.h"
#include "emu/chip.h"
#include "emu/events.h"
#include "emu/scenario.h"

namespace tr {

// One line of port access: a write, or a run of n identical reads.
struct access {
    long long t;  // ns from the start of the run (the first read of a run)
    long long n;  // reads in the run; 1 for a write
    int port, value;
    bool in;
    long line;  // its line in the file, from 1
};

struct trace {
    std::vector<access> a;
    long lines = 0;  // lines in the file, events included
};

// Reads a trace file: port access lines, event lines (starting with #) and
// empty lines. False with one line in err when the file cannot be read, a
// line is neither, or the time goes back.
bool readtrace(const std::string &file, trace &tr, std::string &err);

// The texts of lines ns (ascending, from 1) of a file, without their line
// feeds; "" for a line there is not.
std::vector<std::string> linesof(const std::string &file, const std::vector<long> &ns);

// What the replay stands on: a scenario of kelvor-sim when one is given
// (its ports and box say where the box is, its box and chip settings are
// the emulated ones, its chip is in the socket from the start or never),
// else the reference box and chip, on the port read most, with the chip put
// in when the trace first shows it.
struct setup {
    emu::scenario s;
    bool given = false;
};

// A read whose recorded status differs from the emulated box's.
struct diff {
    long line;
    long long n;    // reads on that line
    int got, want;  // recorded status, and what the box shows
};

// What the replay shows of the box's port and the chip, for a waveform:
// called at the start and after each access at the box's port, with the
// data and control registers as written, the recorded status of a read
// (-1 for a write), the box and the chip (nullptr while the socket is
// empty).
class watcher {
public:
    virtual ~watcher() = default;
    virtual void seen(long long t, int data, int ctrl, int status, const emu::box &b, const emu::chip *c) = 0;
};

struct findings {
    int base = 0;            // the box's port; 0 none
    long inserted = -1;      // the chip is in the socket after this line (0: from the start, -1: never)
    long long insertns = 0;  // and from this time
    long long writes = 0, reads = 0, compared = 0;
    long long kinds[int(emu::viol::count)] = {};  // violations by kind
    long long firstns[int(emu::viol::count)] = {};
    std::string first[int(emu::viol::count)];
    long long violations = 0;
    std::vector<long long> widths;  // PROG low widths of the byte writes
    std::vector<diff> diffs;        // the first ten reads that differ
    long long differ = 0;           // and all of them, in reads
    bool clean() const { return violations == 0 && differ == 0; }
};

// Status bits the box drives (ERROR, SELECT, PAPER END, ACK, BUSY); the
// others are the port's own.
constexpr int boxbits = 0xF8;
constexpr int maxdiffs = 10;

// Replays the trace on the setup.
void replay(const trace &tr, const setup &su, findings &f, watcher *w = nullptr);

// The report of kelvor-trace check.
std::string report(const std::string &file, const trace &tr, const findings &f);

}  // namespace tr
