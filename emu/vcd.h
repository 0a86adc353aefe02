// SPDX-License-Identifier: GPL-2.0-or-later
// Waveforms of a run as a Value Change Dump (IEEE 1364), for GTKWave and
// sigrok: the parallel port's lines and the chip's pins as the box drives
// them, one 1-bit wire each at the level of its pin (1 = high), and as real
// variables RST/VPP in volts, the byte on P1 and the address counter. Time
// in nanoseconds.
//
// Port, scope "port": d0-d3 (pins 2-5), strobe (1) and autofd (14) as the
// program wrote them; select (13), paperend (12), ack (10), busy (11) and
// error (15) as its status reads saw them, unknown until the first.
// Chip, scope "chip": prog (P3.2), xtal1, p3_3, p3_4, p3_5, p3_7 (the mode
// pins), rdy (P3.1, RDY/BSY; high with no chip), p1_0-p1_7, rst_v, p1, and
// addr (unknown with no chip).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "emu/box.h"
#include "emu/chip.h"

namespace emu {

// A Value Change Dump being written, which owns its file.
class wave {
public:
    // Creates the file and writes the header. False with one line in err.
    bool open(const std::string &path, std::string &err);
    // The same on a file open for writing in fd, which it then owns; false
    // with errno when it cannot be taken.
    bool open(int fd);
    bool isopen() const { return f != nullptr; }

    // The lines after a port access at t (ns from the start): the data and
    // control registers as written, the status byte the access read (-1:
    // it read none), the box with its registers, and the chip in its
    // socket (nullptr: none). RDY/BSY rising between two samples is dated
    // when the chip got ready.
    void sample(long long t, int data, int ctrl, int status, const box &b, const chip *c);

    // Ends the dump at t and closes the file; 0, or the errno of a write
    // that failed.
    int close(long long t);

private:
    void header();  // the declarations, at the start of the file
    void put(int k, long long v, long long t);
    void stamp(long long t);

    struct closer {
        void operator()(FILE *p) const { fclose(p); }
    };
    std::unique_ptr<FILE, closer> f;
    long long now = -1;    // the time of the last stamp written
    long long cur[40];     // the values written, by variable
    bool first = true;     // the next sample gives the initial values
};

}  // namespace emu
