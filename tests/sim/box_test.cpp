// SPDX-License-Identifier: GPL-2.0-or-later
// The programmer box at its port pins: loop-back, register writes, the read
// state and its settle time, RDY/BSY, and a box without supply or chip.
#include <gtest/gtest.h>

#include "rig.h"

using namespace emu;

namespace {

TEST(Loopback, IdleStatusFollowsTheDataLinesAtOnce) {
    portrig r;
    r.ctl(2);
    for (int v = 0; v < 16; v++) {
        r.dat(v | 0x30);  // D4-D7 are not looped back
        int s = r.b.status(r.t);  // no time between the write and the read
        EXPECT_EQ(lnk::nibble(s), v);
        EXPECT_EQ(s & 0x0F, 0x0F) << "bits 0-2 read 1, bit 3 is RDY (ready)";
    }
}

TEST(Loopback, StatusBitsAsThePortShowsThem) {
    portrig r;
    r.ctl(2);
    struct {
        int d, status;
    } rows[] = {{0x0, 0x8F}, {0x8, 0x0F}, {0x7, 0xFF}, {0xF, 0x7F}, {0x5, 0xDF}, {0xA, 0x2F}};
    for (auto &w : rows) {
        r.dat(w.d);
        EXPECT_EQ(r.status(), w.status) << w.d;
    }
}

TEST(Registers, LoadSetClear) {
    portrig r;
    struct {
        int p, c, v, after;
    } rows[] = {
        {1, 4, 0xA, 0xA}, {1, 8, 0x5, 0xF}, {1, 12, 0x9, 0x9}, {1, 4, 0x0, 0x0},
        {3, 4, 0x9, 0x9}, {3, 8, 0x4, 0xD}, {3, 12, 0xB, 0x9}, {3, 12, 0x7, 0x1},
    };
    for (auto &w : rows) {
        r.put(w.p, w.c, w.v);
        EXPECT_EQ(r.b.reg[w.p], w.after) << w.p << "," << w.c << " " << w.v;
    }
}

TEST(Registers, AddressTakenWhenStrobeFallsValueWhenItRises) {
    portrig r;
    r.ctl(2);
    r.dat(0x06);  // register 2, load
    r.ctl(3);
    r.dat(0x05);  // would be register 1, load, if taken now
    r.dat(0x0C);
    r.ctl(2);
    EXPECT_EQ(r.b.reg[2], 0xC);
    EXPECT_EQ(r.b.reg[1], 0x0);
}

TEST(Registers, NothingStoredForReadsOrWithAutoFeedHigh) {
    portrig r;
    int before[4];
    std::copy(r.b.reg, r.b.reg + 4, before);
    r.put(1, 0, 0xF);  // operation 0: a read address
    r.ctl(2);
    r.dat(0x05);
    r.ctl(3);
    r.dat(0x0F);
    r.ctl(1);  // AUTO FEED released before STROBE rises
    r.ctl(2);
    EXPECT_TRUE(std::equal(before, before + 4, r.b.reg));
}

TEST(Registers, PowerOnState) {
    portrig r;
    EXPECT_EQ(r.b.reg[0], 0);
    EXPECT_EQ(r.b.reg[3], 11);
    EXPECT_EQ(r.c.now().rst, rst0v);
    EXPECT_TRUE(r.c.now().prog);
}

TEST(Socket, ControlRegisterDrivesRstProgAndXtal1) {
    portrig r;
    struct {
        int v, rst;
        bool prog, xtal1;
    } rows[] = {
        {11, rst0v, true, false}, {9, rst5v, true, false}, {8, rst12v, true, false},
        {0, rst12v, false, false}, {13, rst5v, true, true}, {3, rst0v, false, false},
    };
    for (auto &w : rows) {
        r.put(3, 4, w.v);
        EXPECT_EQ(r.c.now().rst, w.rst) << w.v;
        EXPECT_EQ(r.c.now().prog, w.prog) << w.v;
        EXPECT_EQ(r.c.now().xtal1, w.xtal1) << w.v;
    }
}

TEST(Socket, ModeRegisterAndP1Drive) {
    portrig r;
    r.put(1, 4, 0x5);
    r.put(2, 4, 0xA);
    for (int m = 0; m < 16; m++) {
        r.put(0, 4, m);
        EXPECT_EQ(r.c.now().mode, m);
        EXPECT_EQ(r.c.now().p1in, (m & 4) ? 0xA5 : -1) << "the box drives P1 only while P3.4 is high";
    }
}

TEST(Read, NibblesOfTheChipsByteAfterSettling) {
    portrig r;
    r.c.flash[0] = 0x3C;
    r.c.flash[1] = 0xE1;
    r.put(3, 4, 11);
    r.put(3, 4, 9);
    r.put(0, 4, 9);
    EXPECT_EQ(r.get(1), 0xC);
    EXPECT_EQ(r.get(2), 0x3);
    r.put(3, 8, 4);
    r.put(3, 12, 11);
    EXPECT_EQ(r.byte(), 0xE1);
    r.put(0, 4, 0);
    r.put(3, 4, 11);
    r.put(3, 4, 9);
    EXPECT_EQ(r.byte(), 0x1E);
    EXPECT_TRUE(r.rec.viols.empty());
}

TEST(Read, P1PullUpsWithoutChipOrOutsideTheReadModes) {
    portrig empty({}, {}, false);
    empty.put(3, 4, 9);
    empty.put(0, 4, 9);
    EXPECT_EQ(empty.byte(), 0xFF);
    portrig r;
    r.c.flash[0] = 0x00;
    r.put(0, 4, 9);  // RST still at 0 V: the chip does not answer
    EXPECT_EQ(r.byte(), 0xFF);
}

TEST(Read, TheBoxsOwnByteInTheWriteModes) {
    portrig r;
    r.put(1, 4, 0x6);
    r.put(2, 4, 0x9);
    r.put(0, 4, 13);
    EXPECT_EQ(r.byte(), 0x96);
}

TEST(Read, BeforeSettlingCountedAndStrictSeesTheOldNibble) {
    for (bool strict : {false, true}) {
        boxcfg bc;
        bc.strict = strict;
        bc.settlens = 5 * us;
        portrig r(bc);
        r.c.flash[0] = 0x0C;
        r.put(3, 4, 9);
        r.put(0, 4, 9);
        // The read state begins with 01h on the data lines: the old nibble
        // is its loop-back, 1; the settled one is C.
        EXPECT_EQ(r.get(1, 5 * us - 1 * us), 0xC) << "one port access after 4 us: settled";
        EXPECT_TRUE(r.rec.viols.empty());
        EXPECT_EQ(r.get(1, 2 * us), strict ? 0x1 : 0xC);
        EXPECT_EQ(r.rec.count(viol::unsettled), 1);
    }
}

TEST(Ready, StatusBit3FollowsRdyBsy) {
    chipcfg cc;
    cc.writens = 1200 * us;
    portrig r({}, cc);
    r.put(3, 4, 11);
    r.put(3, 4, 8);
    r.put(0, 4, 13);
    r.wait(1 * ms);
    r.put(1, 4, 0x5);
    r.put(2, 4, 0xA);
    r.put(3, 12, 7);
    r.wait(15 * us);
    r.put(3, 8, 8);
    long long rise = r.t;
    EXPECT_EQ(r.c.flash[0], 0xA5);
    EXPECT_EQ(r.status() & 0x08, 0);
    EXPECT_EQ(r.rec.busyreads, 1);
    r.t = rise + 1200 * us - 1 * us - 1;
    EXPECT_EQ(r.status() & 0x08, 0);
    EXPECT_EQ(r.status() & 0x08, 0x08);
    EXPECT_EQ(r.rec.busyreads, 2);
    EXPECT_TRUE(r.rec.viols.empty());
}

TEST(Supply, WithoutItEveryStatusReadIs7FAndNothingIsLatched) {
    boxcfg bc;
    bc.power = false;
    portrig r(bc);
    r.ctl(2);
    for (int v : {0x5, 0xA, 0x0}) {
        r.dat(v);
        EXPECT_EQ(r.status(), 0x7F);
    }
    r.put(3, 4, 0);
    r.put(0, 4, 13);
    EXPECT_EQ(r.b.reg[3], 11);
    EXPECT_EQ(r.b.reg[0], 0);
    EXPECT_EQ(r.get(1), 0xF);
}

// A line held at a level by a fault: a data line is seen so by the box (its
// loop-back and its latch), a status line reads so in every state, with or
// without the box's supply; bit 7 by the level of BUSY, which the port inverts.
TEST(Wiring, StuckLinesAsTheBoxAndThePortSeeThem) {
    struct {
        wiring w;
        int d;       // data lines written in the idle state
        int status;  // what the port reads
    } rows[] = {
        {{.datalow = 4}, 0xF, 0x3F},       // D2 low: ACK loops back low
        {{.datahigh = 1}, 0x0, 0x9F},      // D0 high: SELECT loops back high
        {{.statlow = 0x40}, 0x7, 0xBF},    // ACK pin low
        {{.stathigh = 0x20}, 0x0, 0xAF},   // PAPER END pin high
        {{.statlow = 0x80}, 0x0, 0x8F},    // BUSY pin low: bit 7 reads 1 anyway with D3 low
        {{.statlow = 0x80}, 0x8, 0x8F},    // and with D3 high
        {{.stathigh = 0x80}, 0x0, 0x0F},   // BUSY pin high: bit 7 reads 0
        {{.statlow = 0x08}, 0x5, 0xD7},    // ERROR low: the ready line reads busy
    };
    for (auto &w : rows) {
        boxcfg bc;
        bc.faults = w.w;
        portrig r(bc);
        r.ctl(2);
        r.dat(w.d);
        EXPECT_EQ(r.status(), w.status) << w.d;
    }
    // The box latches what it sees: D2 low turns a load of register 3
    // (address 07h) into a read of it (03h), and a value 0Dh into 09h.
    boxcfg bc;
    bc.faults.datalow = 4;
    portrig r(bc);
    r.put(1, 8, 0xD);
    EXPECT_EQ(r.b.reg[1], 0x9);
    r.put(3, 4, 0x0);
    EXPECT_EQ(r.b.reg[3], 11);
    // A stuck status line also reads stuck in the read state and without supply.
    bc = {};
    bc.faults.statlow = 0x10;
    portrig q(bc, {}, false);
    EXPECT_EQ(q.get(1), 0xE);  // P1 pulled up: FFh, but SELECT low
    bc.power = false;
    portrig z(bc);
    EXPECT_EQ(z.status(), 0x6F);
}

// A bare loop-back plug: D0-D3 on the status lines in every state, ERROR
// open (high), nothing latched, no socket; the register numbers a nibble
// read strobes come back as the nibble.
TEST(Plug, LoopsTheDataLinesInEveryState) {
    boxcfg bc;
    bc.plug = true;
    portrig r(bc);
    for (int ctl : {2, 3, 1}) {
        r.ctl(ctl);
        for (int v = 0; v < 16; v++) {
            r.dat(v);
            int s = r.status();
            EXPECT_EQ(lnk::nibble(s), v);
            EXPECT_EQ(s & 0x0F, 0x0F);
        }
    }
    r.put(3, 4, 0);
    r.put(0, 4, 13);
    EXPECT_EQ(r.b.reg[3], 11);
    EXPECT_EQ(r.b.reg[0], 0);
    EXPECT_EQ(r.get(1), 1);
    EXPECT_EQ(r.get(2), 2);
}

}  // namespace
