// SPDX-License-Identifier: GPL-2.0-or-later
// The bed clock of ppdevbed: a second box and chip (the meter) that see the
// program's register accesses as a port a microsecond away would. Every
// request travels over a socket to the bed and back, some tens of
// microseconds, while a real port access takes about 1 us. On the meter
// each access counts port_access_ns, and the time between two requests
// counts without the transport, which the preload's stamps measure for each
// request (stamps.h). The meter only watches, and is never busy: the chip's
// busy time is the live chip's, which the program waits out on the real
// clock.
#pragma once

#include <string>
#include <vector>

#include "emu/scenario.h"
#include "emu/rig.h"
#include "stamps.h"

class meter {
public:
    // Sets the meter up after the scenario s of the live box and chip, with
    // its chip in the bed's folder root (what that chip holds is never
    // shown), and maps the page of stamps there, whose stamps of meter slot
    // (0 to 3, a box each) it reads. False with one line in err.
    bool open(const emu::scenario &s, const std::string &root, int slot, std::string &err);
    // The requests of LPT k (from 0) count on this meter.
    void serves(int k) { page->meterof[k].store(slot); }
    // The program that opens LPT k's device moves to CPU cpu.
    void movesto(int k, int cpu) { page->cpuof[k].store(cpu + 1); }

    // A request arrived at arrive (the real clock): the bed clock moves on
    // by the program's own time since its previous request, from that one's
    // return to this one's start in the program.
    void arrived(long long arrive);
    // The request was answered at t.
    void answered(long long t) { lastdone = t; }

    // A register access of the program.
    void in(int port) { m.in(port); }
    void out(int port, int v) { m.out(port, v); }

    // The meter's figures as statistics lines, each name after "bed_",
    // with the transport's percentiles.
    std::string stats();
    // The stderr line on the meter's timing violations, "" for none.
    std::string summary() const { return m.summary(); }

private:
    emu::rig m{"ppdevbed"};
    stamps *page = nullptr;
    int slot = 0;
    long long lastdone = -1;  // when the previous request was answered
    std::vector<long long> transports;
};
