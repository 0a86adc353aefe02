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

#include <map>
#include <string>
#include <string_view>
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

// A trace file: port access lines, event lines (starting with #) and empty
// lines, each ended by a line feed. It is read one line at a time, as often
// as the replay needs, so memory does not grow with its length; what comes
// from a pipe or a device is copied to an unnamed temporary file on the way.
class source {
public:
    source() = default;
    ~source();
    source(const source &) = delete;
    source &operator=(const source &) = delete;

    // Opens the file and reads it through once. False with one line in err
    // when it cannot be read, a line is neither kind (a port access line
    // has at most 256 bytes), the last line has no line feed, the time goes
    // back or is past 2^62 ns, a repeat count is past 2^62, or the reads or
    // the writes add up past a long long.
    bool open(const std::string &name, std::string &err);
    // Back to the first line.
    bool rewind(std::string &err);
    // The next port access; false at the end, and with err set when the
    // file no longer reads as it did.
    bool next(access &x, std::string &err);
    // The texts of lines ns (ascending, from 1) without their line feeds
    // (their first 256 bytes); "" for a line there is not. Rewinds.
    std::vector<std::string> linesat(const std::vector<long> &ns);

    // What the first reading found.
    std::string file;
    long lines = 0;                 // events included
    long long accesses = 0;         // lines of port access
    long long writes = 0, reads = 0;
    long long end = 0;              // the time of the last access
    std::vector<long long> portreads = std::vector<long long>(0x10000);  // reads, by port
    long long fullat = -1;          // the record ran out of room at this time (-1: never)
    long long dropped = 0;          // and so many accesses went unrecorded
    unsigned long long dev = 0, ino = 0;  // the file's identity

private:
    int fill();
    int getline(std::string_view &s);
    int fd = -1, copy = -1;  // the file, and the copy of a pipe being made
    char buf[1 << 16];
    size_t at = 0, len = 0;
    long line = 0;        // lines read in this pass
    long long count = 0;  // and accesses
    std::string text;     // a line that the buffer holds only in part
    bool whole = true;    // the line read is all there: no longer than what is kept
};

// What the replay stands on: a scenario of kelvor-sim when one is given
// (its ports and box say where the box is, its box and chip settings are
// the emulated ones, its chip is in the socket from the start or never, or
// the chips of its chips key go in and out in turn, as the trace shows),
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
    std::string text;  // the line
};

// The PROG low widths of the byte writes, as a count of each width.
struct widths {
    std::map<long long, long long> by;
    long long n = 0;
    void add(long long w) { by[w]++, n++; }
    long long min() const { return by.empty() ? 0 : by.begin()->first; }
    long long max() const { return by.empty() ? 0 : by.rbegin()->first; }
    // The pct-th percentile by nearest rank, 0 for none.
    long long percentile(int pct) const;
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
    long turns = 0, outs = 0;  // with the chips key: the chips that went in, and those taken out
    long long writes = 0, reads = 0, compared = 0;
    long long kinds[int(emu::viol::count)] = {};  // violations by kind
    long long firstns[int(emu::viol::count)] = {};
    std::string first[int(emu::viol::count)];
    long long violations = 0;
    tr::widths widths;              // PROG low widths of the byte writes
    std::vector<diff> diffs;        // the first ten reads that differ
    long long differ = 0;           // and all of them, in reads
    bool noscenariobox = false;     // the scenario given has no box
    long long fullat = -1, dropped = 0;  // as the source has them
    // The box as the trace's last access left it, when that is out of rest
    // (RST at 12 V, PROG low, a byte write under way): what it shows, and
    // the line of that access; "" at rest.
    std::string outofrest;
    long endline = 0;
    // Clean: reads of the box compared, nothing found, nothing missing, and
    // the box left at rest.
    bool clean() const {
        return violations == 0 && differ == 0 && compared > 0 && fullat < 0 && outofrest.empty();
    }
};

constexpr int maxdiffs = 10;

// Replays the trace on the setup; false with one line in err when the file
// cannot be read again as it was.
bool replay(source &src, const setup &su, findings &f, std::string &err, watcher *w = nullptr);

// The report of kelvor-trace check.
std::string report(const source &src, const findings &f);

}  // namespace tr
