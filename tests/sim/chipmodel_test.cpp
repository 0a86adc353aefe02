// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89C2051 model at its pins, against the chip's datasheet behaviour:
// the address counter, the modes, programming that only clears bits, chip
// erase, lock bits, RDY/BSY and the timing limits.
#include <gtest/gtest.h>

#include "rig.h"

using namespace emu;

namespace {

// The three cells hold different bytes, so P1 alone tells which address the chip is driving, and
// the reads can be checked without trusting the counter field.
TEST(Counter, ResetOnRstRiseFromZeroAndAdvancedByXtal1) {
    pinrig r;
    r.c.flash[0] = 0x11;
    r.c.flash[1] = 0x22;
    r.c.flash[2] = 0x33;
    r.open(mread, rst5v);
    EXPECT_EQ(r.c.p1out(), 0x11);
    r.xtal();
    EXPECT_EQ(r.c.p1out(), 0x22);
    r.xtal();
    EXPECT_EQ(r.c.addr, 2);
    EXPECT_EQ(r.c.p1out(), 0x33);
    // Only XTAL1 rising counts: holding it high and letting it fall does not.
    r.p.xtal1 = true;
    r.apply();
    EXPECT_EQ(r.c.addr, 3);
    r.p.xtal1 = false;
    r.apply();
    EXPECT_EQ(r.c.addr, 3);
    // 5 V to 12 V and back is no reset; 0 V to 12 V is.
    r.rst(rst12v);
    r.rst(rst5v);
    EXPECT_EQ(r.c.addr, 3);
    r.rst(rst0v);
    r.rst(rst12v);
    EXPECT_EQ(r.c.addr, 0);
}

TEST(Counter, ElevenBitsWrapAround) {
    pinrig r;
    r.open(mread, rst5v);
    // From 0, 2047 edges land on 0x7FF, the last address of 2048 bytes; the edge after them would
    // be 2048, which eleven bits hold as 0.
    for (int k = 0; k < 2047; k++) r.xtal();
    EXPECT_EQ(r.c.addr, 0x7FF);
    r.xtal();
    EXPECT_EQ(r.c.addr, 0);
}

// The AT89C1051 counts 10 bits and the AT89C4051 12: each walk wraps at its
// own flash, and the byte at the last address is its own.
TEST(Counter, TheFamilyWrapsAtItsSize) {
    for (int size : {1024, 4096}) {
        chipcfg cfg;
        cfg.size = size;
        pinrig r(cfg);
        r.c.flash[size - 1] = 0x5A;
        r.open(mread, rst5v);
        for (int k = 0; k < size - 1; k++) r.xtal();
        EXPECT_EQ(r.c.addr, size - 1);
        EXPECT_EQ(r.c.p1out(), 0x5A);
        r.xtal();
        EXPECT_EQ(r.c.addr, 0) << size;
    }
}

// The one pulse at 5 V brings the counter to 1. Taking RST down does not clear it, since the reset
// belongs to the rise, and the two pulses at 0 V are not counted.
TEST(Counter, XtalWithRstAtZeroVoltsLeavesIt) {
    pinrig r;
    r.open(mread, rst5v);
    r.xtal();
    r.rst(rst0v);
    r.xtal();
    r.xtal();
    EXPECT_EQ(r.c.addr, 1);
}

TEST(Modes, WhatTheChipDrivesOntoP1) {
    chipcfg cfg;
    cfg.sig[2] = 0x5A;
    pinrig r(cfg);
    r.c.flash[0] = 0xA5;
    struct {
        // An out of -1 means that the chip leaves P1 undriven. The same read modes that give a
        // byte at 5 V give -1 at 0 V, so the mode pins alone do not decide it.
        int mode, rst, out;
    } rows[] = {
        {mread, rst5v, 0xA5}, {msig, rst5v, 0x1E},  {mread, rst0v, -1}, {msig, rst0v, -1},
        {mwrite, rst12v, -1}, {merase, rst12v, -1}, {mlock1, rst12v, -1}, {mlock2, rst12v, -1},
        {1, rst5v, -1},       {14, rst5v, -1},
    };
    for (auto &w : rows) {
        r.open(w.mode, w.rst);
        EXPECT_EQ(r.c.p1out(), w.out) << "mode " << w.mode << " RST " << w.rst;
    }
}

TEST(Modes, SignatureBytesThenFF) {
    chipcfg cfg;
    cfg.sig[2] = 0x5A;
    pinrig r(cfg);
    r.open(msig, rst5v);
    // The loop pulses XTAL1 after each check, so entry k is read at address k: three signature
    // bytes, the third from the configuration, and FF beyond them.
    int want[] = {0x1E, 0x21, 0x5A, 0xFF, 0xFF};
    for (int w : want) {
        EXPECT_EQ(r.c.p1out(), w) << "address " << r.c.addr;
        r.xtal();
    }
}

TEST(Modes, DeviceCodesOnePerSignatureRead) {
    chipcfg cfg;
    cfg.devcodes = {0x22, 0xFF};
    pinrig r(cfg);
    std::vector<int> got;
    for (int k = 0; k < 4; k++) {
        // Opening starts the address at 0 again, so a single XTAL1 pulse is enough to reach the
        // device code at address 1.
        r.open(msig, rst5v);
        r.xtal();
        got.push_back(r.c.p1out());
        // Opening the chip again without reaching address 1 reads no code.
        if (k == 1) r.open(msig, rst5v);
    }
    // The first two passes use up the two listed codes. The extra open in the second pass takes
    // none, and once the list is empty the last two passes read the usual 0x21.
    EXPECT_EQ(got, (std::vector<int>{0x22, 0xFF, 0x21, 0x21}));
}

TEST(Program, CellsOnlyGoFromOneToZero) {
    pinrig r;
    r.open(mwrite, rst12v);
    r.write(0xF0);
    r.rst(rst0v);
    r.open(mwrite, rst12v);
    r.write(0x3C);
    // The second write can only clear bits that are still set: 0xF0 & 0x3C = 0x30, not 0x3C.
    EXPECT_EQ(r.c.flash[0], 0x30);
    EXPECT_EQ(r.at(0), 0x30);
    EXPECT_EQ(r.rec.viols.size(), 0u);
}

TEST(Program, EachPulseProgramsTheCounterAddress) {
    pinrig r;
    r.open(mwrite, rst12v);
    for (int v : {0x12, 0x34, 0x56}) {
        r.write(v);
        r.xtal();
    }
    EXPECT_EQ(r.c.flash[0], 0x12);
    EXPECT_EQ(r.c.flash[1], 0x34);
    EXPECT_EQ(r.c.flash[2], 0x56);
    // The loop ends with an XTAL1 pulse, so the counter stands at 3 here; the cell is still FF
    // because moving the counter programs nothing.
    EXPECT_EQ(r.c.flash[3], 0xFF);
    EXPECT_EQ(r.c.writes(), 3);
}

TEST(Program, NothingWithoutVpp) {
    pinrig r;
    for (int level : {rst5v, rst0v}) {
        r.open(mwrite, rst12v);
        // The mode is entered at 12 V and RST lowered afterwards, so the missing VPP is the only
        // thing that can stop the write. Data of 0x00 would clear every bit if the pulse worked.
        r.rst(level);
        r.wait(20 * us);
        r.write(0x00);
    }
    EXPECT_EQ(r.c.flash[0], 0xFF);
    EXPECT_TRUE(r.c.ready(r.t));
}

TEST(Program, PulsesInReadModesChangeNothing) {
    pinrig r;
    r.c.flash[0] = 0x77;
    for (int m : {int(mread), int(msig), 1}) {
        // RST is at 12 V even for the read modes, so it is the mode and not a lack of VPP that
        // keeps the pulse from programming.
        r.open(m, rst12v);
        r.write(0x00);
    }
    EXPECT_EQ(r.c.flash[0], 0x77);
    EXPECT_EQ(r.c.lock, 0);
}

TEST(Busy, LowForTheWriteTimeAfterProgRises) {
    chipcfg cfg;
    // Differs from the 1200 us that the busy rows of the limits table count on, which shows that
    // the busy time follows the configuration.
    cfg.writens = 1500 * us;
    pinrig r(cfg);
    r.open(mwrite, rst12v);
    r.data(0x00);
    r.wait(5 * us);
    EXPECT_TRUE(r.c.ready(r.t));
    r.prog(false);
    r.wait(20 * us);
    EXPECT_TRUE(r.c.ready(r.t)) << "busy only after PROG rises";
    r.prog(true);
    long long rise = r.t;
    EXPECT_FALSE(r.c.ready(rise));
    // Times are in nanoseconds. The chip is busy up to the last one before 1500 us and ready at
    // exactly 1500 us.
    EXPECT_FALSE(r.c.ready(rise + 1500 * us - 1));
    EXPECT_TRUE(r.c.ready(rise + 1500 * us));
    // Asked long after the write ended, the count still gives only the time spent busy, not the
    // time since PROG rose.
    EXPECT_EQ(r.c.busyns(rise + 10 * ms), 1500 * us);
}

TEST(Busy, NeverReadyStaysBusy) {
    chipcfg cfg;
    cfg.neverready = true;
    pinrig r(cfg);
    r.open(mwrite, rst12v);
    r.write(0x00);
    EXPECT_FALSE(r.c.ready(r.t + 1000 * ms));
}

TEST(Erase, TenMillisecondsAtVppErasesAndClearsLockBits) {
    pinrig r;
    r.c.flash[5] = 0x00;
    // Lock bit 1 counts 1 and lock bit 2 counts 2, so 3 means both are programmed.
    r.c.lock = 3;
    r.open(merase, rst12v);
    r.pulse(10 * ms);
    EXPECT_EQ(r.c.flash[5], 0xFF);
    EXPECT_EQ(r.c.lock, 0);
    EXPECT_EQ(r.rec.viols.size(), 0u);
}

TEST(Erase, ShorterErasesNothing) {
    // A short erase does nothing in either mode. It therefore cannot be a row of the limits table,
    // whose test expects the work to be done when violations are only reported.
    for (bool strict : {false, true}) {
        chipcfg cfg;
        cfg.strict = strict;
        pinrig r(cfg);
        r.c.flash[5] = 0x00;
        r.c.lock = 1;
        r.open(merase, rst12v);
        r.pulse(10 * ms - 1);
        EXPECT_EQ(r.c.flash[5], 0x00);
        EXPECT_EQ(r.c.lock, 1);
        EXPECT_EQ(r.rec.count(viol::erasetime), 1);
    }
}

TEST(Erase, NothingWithoutVpp) {
    pinrig r;
    r.c.flash[5] = 0x00;
    r.open(merase, rst5v);
    // Twice the time an erase needs, so a pulse that is too short cannot be the reason that the
    // cell keeps its 0x00.
    r.pulse(20 * ms);
    EXPECT_EQ(r.c.flash[5], 0x00);
}

// Cell 0 made to hold v, then one lock bit programmed with a 10 ms pulse.
void lockone(pinrig &r, int v, int mode) {
    // Set directly in the array, so the cell has a known value without a write pulse before the
    // lock bit's.
    r.c.flash[0] = v;
    r.open(mode, rst12v);
    r.pulse(10 * ms);
}

TEST(Lock, BitOneStopsProgrammingBitsOneAndTwoStopVerify) {
    pinrig r;
    lockone(r, 0xF0, mlock1);
    EXPECT_EQ(r.c.lock, 1);
    r.rst(rst0v);
    r.open(mwrite, rst12v);
    r.write(0x00);
    EXPECT_EQ(r.c.flash[0], 0xF0);
    EXPECT_EQ(r.at(0), 0xF0) << "verify still works with lock bit 1 alone";
    r.open(mlock2, rst12v);
    // Lock bit 2 can still be programmed after bit 1 has stopped byte writes, and 2 us is enough
    // for it. The bits add up: 1 + 2 = 3.
    r.pulse(2 * us);
    EXPECT_EQ(r.c.lock, 3);
    // With both bits set a read through the pins gives FF, although the cell itself was last seen
    // holding 0xF0.
    EXPECT_EQ(r.at(0), 0xFF);
}

TEST(Lock, BitTwoAloneKeepsVerify) {
    pinrig r;
    lockone(r, 0x42, mlock2);
    EXPECT_EQ(r.c.lock, 2);
    EXPECT_EQ(r.at(0), 0x42);
}

TEST(Stuck, CellsReadTheirFixedValue) {
    chipcfg cfg;
    // An entry of -1 leaves the cell normal, as address 2 shows by reading FF after the erase. The
    // list must be filled before a single entry is set by index.
    cfg.stuck.assign(flashmax, -1);
    cfg.stuck[1] = 0x7F;
    pinrig r(cfg);
    EXPECT_EQ(r.at(1), 0x7F);
    r.open(merase, rst12v);
    r.pulse(10 * ms);
    EXPECT_EQ(r.at(1), 0x7F);
    EXPECT_EQ(r.at(2), 0xFF);
}

// Each timing limit: the step that breaks it, whether the chip still does
// its work when only reporting, and when strict.
struct limit {
    // Also becomes the test's name once its other characters are replaced, so two rows must not
    // differ in punctuation alone.
    const char *name;
    viol kind;
    // A plain function pointer takes only lambdas without captures, so a row has to build its
    // whole situation from the rig it is given.
    void (*run)(pinrig &);
    bool (*worked)(pinrig &);
};

// GoogleTest finds this by the argument's type and uses it in messages; without it a parameter
// would be printed as raw bytes.
void PrintTo(const limit &l, std::ostream *os) { *os << l.name; }

// A byte write of v at address 0: data set up 5 us before a PROG pulse of
// the width.
void bytepulse(pinrig &r, long long width, int v = 0x00) {
    r.open(mwrite, rst12v);
    r.data(v);
    r.wait(5 * us);
    // Nothing waits here for the write to end, so the chip is left busy and r.t stands at the rise
    // of PROG. The hold and busy rows measure their waits from that point.
    r.pulse(width);
}

// Fits only runs whose writes together clear all eight bits, such as one byte of 0x00 or 0xF0
// followed by 0x0F.
bool programmed(pinrig &r) { return r.c.flash[0] == 0x00; }

// A row must break its own limit once and no other, because the test checks the total of
// violations as well as the count of its kind. That is why the waits around the faulty step are
// generous.
const limit limits[] = {
    {"short byte pulse", viol::bytewidth, [](pinrig &r) { bytepulse(r, 999); }, programmed},
    {"long byte pulse", viol::bytewidth, [](pinrig &r) { bytepulse(r, 110 * us + 1); }, programmed},
    {"short lock pulse", viol::lockwidth,
     [](pinrig &r) {
         r.open(mlock1, rst12v);
         r.pulse(999);
     },
     [](pinrig &r) { return r.c.lock == 1; }},
    {"VPP setup", viol::vppsetup,
     [](pinrig &r) {
         // Done step by step so that mode and data are settled before VPP arrives. PROG then falls
         // 1 ns short of 10 us after RST reaches 12 V, and only the VPP setup is broken.
         r.rst(rst0v);
         r.mode(mwrite);
         r.data(0x00);
         r.wait(5 * us);
         r.rst(rst12v);
         r.wait(10 * us - 1);
         r.pulse(20 * us);
     },
     programmed},
    {"VPP hold after a byte write", viol::vpphold,
     [](pinrig &r) {
         bytepulse(r, 20 * us);
         r.wait(10 * us - 1);
         r.rst(rst5v);
     },
     programmed},
    // PROG rising and RST leaving 12 V in one register write.
    {"VPP hold after a lock bit", viol::vpphold,
     [](pinrig &r) {
         r.open(mlock1, rst12v);
         r.prog(false);
         r.wait(10 * ms);
         r.p.prog = true;
         r.p.rst = rst0v;
         r.apply();
     },
     [](pinrig &r) { return r.c.lock == 1; }},
    {"VPP hold after an erase", viol::vpphold,
     [](pinrig &r) {
         // The cell and both lock bits are set beforehand, since an erase of a blank, unlocked
         // chip would leave nothing to tell whether it worked.
         r.c.flash[7] = 0x00;
         r.c.lock = 3;
         r.open(merase, rst12v);
         r.pulse(10 * ms);
         r.wait(10 * us - 1);
         r.rst(rst0v);
     },
     [](pinrig &r) { return r.c.flash[7] == 0xFF && r.c.lock == 0; }},
    {"data setup", viol::datasetup,
     [](pinrig &r) {
         // The setup time runs from the last change of P1: 0x0F had its 5 us, but 0xF0 replaces it
         // only 999 ns before the pulse.
         r.open(mwrite, rst12v);
         r.data(0x0F);
         r.wait(5 * us);
         r.data(0xF0);
         r.wait(999);
         r.pulse(20 * us);
     },
     [](pinrig &r) { return r.c.flash[0] == 0xF0; }},
    // Strict: the cell takes the byte that came too soon.
    {"data hold", viol::datahold,
     [](pinrig &r) {
         bytepulse(r, 20 * us, 0xF0);
         r.wait(999);
         r.data(0x0F);
     },
     [](pinrig &r) { return r.c.flash[0] == 0xF0; }},
    // Reported only, the chip takes what P1 holds when PROG rises; strict,
    // what it held when PROG fell.
    {"data while PROG low", viol::datalow,
     [](pinrig &r) {
         r.open(mwrite, rst12v);
         r.data(0xF0);
         r.wait(5 * us);
         r.prog(false);
         r.wait(10 * us);
         r.data(0x0F);
         r.wait(10 * us);
         r.prog(true);
     },
     [](pinrig &r) { return r.c.flash[0] == 0x0F; }},
    {"XTAL1 while busy", viol::xtalbusy,
     [](pinrig &r) {
         bytepulse(r, 20 * us);
         r.wait(1200 * us - 2 * us);
         r.xtal();
     },
     [](pinrig &r) { return r.c.addr == 1; }},
    {"XTAL1 right after ready", viol::xtalrdy,
     [](pinrig &r) {
         bytepulse(r, 20 * us);
         // The write is over by now, but by less than 1 us, so this is a different violation from
         // XTAL1 during busy.
         r.wait(1200 * us + 999);
         r.xtal();
     },
     [](pinrig &r) { return r.c.addr == 1; }},
    {"PROG while busy", viol::progbusy,
     [](pinrig &r) {
         // The two bytes clear opposite halves, 0xF0 & 0x0F = 0x00, so the cell reads 0x00 only if
         // the second pulse worked too. In strict mode that pulse is lost.
         bytepulse(r, 20 * us, 0xF0);
         r.wait(100 * us);
         r.data(0x0F);
         r.wait(5 * us);
         r.pulse(20 * us);
     },
     programmed},
};

class Limits : public testing::TestWithParam<limit> {};

TEST_P(Limits, CountedAndStrictMisbehaves) {
    const limit &l = GetParam();
    for (bool strict : {false, true}) {
        chipcfg cfg;
        cfg.strict = strict;
        // A new rig for each mode, so neither the violations nor the cells of the first run reach
        // the second.
        pinrig r(cfg);
        l.run(r);
        EXPECT_EQ(r.rec.count(l.kind), 1) << l.name << (strict ? " strict" : "");
        EXPECT_EQ(r.rec.viols.size(), 1u) << l.name << (strict ? " strict" : "");
        EXPECT_EQ(l.worked(r), !strict) << l.name << (strict ? " strict" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Chip, Limits, testing::ValuesIn(limits), [](const testing::TestParamInfo<limit> &i) {
    // GoogleTest allows only letters, digits and underscores in these names: "VPP setup" becomes
    // VPP_setup.
    std::string n = i.param.name;
    for (char &c : n)
        if (!isalnum((unsigned char)c)) c = '_';
    return n;
});

TEST(Limits, AtTheEdgesNoViolation) {
    // Both ends of the range are allowed; the failing rows lie 1 ns outside them, at 999 ns and
    // 110 us + 1.
    for (long long w : {1 * us, 110 * us}) {
        pinrig r;
        bytepulse(r, w);
        EXPECT_TRUE(programmed(r));
        EXPECT_TRUE(r.rec.viols.empty()) << w;
    }
    pinrig r;
    r.open(mlock1, rst12v);
    r.pulse(1 * us);
    EXPECT_EQ(r.c.lock, 1);
    EXPECT_TRUE(r.rec.viols.empty());
}

// VPP held exactly 10 us after each kind of pulse, in strict mode: every
// pulse keeps its work.
TEST(Limits, VppHeldTenMicrosecondsKeepsTheWork) {
    struct {
        const char *name;
        int mode;
        long long width;
        int after;  // where RST goes once VPP has been held
        bool (*kept)(pinrig &);
    } rows[] = {
        {"erase", merase, 10 * ms, rst5v, [](pinrig &r) { return r.c.flash[5] == 0xFF; }},
        {"byte write", mwrite, 20 * us, rst5v, programmed},
        {"lock bit 2", mlock2, 20 * us, rst0v, [](pinrig &r) { return r.c.lock == 2; }},
    };
    for (auto &w : rows) {
        chipcfg cfg;
        cfg.strict = true;
        pinrig r(cfg);
        // Gives the erase something to undo; the other two rows do not look at this cell.
        r.c.flash[5] = 0x00;
        r.open(w.mode, rst12v);
        r.data(0x00);
        r.wait(5 * us);
        r.pulse(w.width);
        r.wait(10 * us);
        r.rst(w.after);
        EXPECT_TRUE(w.kept(r)) << w.name;
        EXPECT_TRUE(r.rec.viols.empty()) << w.name;
    }
}

// P1 matters only to a byte write at VPP: held for 1 us after PROG rises
// and left alone while PROG is low, where several changes are one
// violation.
TEST(Limits, DataOnP1InAByteWriteOnly) {
    chipcfg cfg;
    cfg.strict = true;
    pinrig r(cfg);
    bytepulse(r, 20 * us, 0x3C);
    r.wait(1 * us);
    r.data(0xFF);
    EXPECT_EQ(r.c.flash[0], 0x3C);
    // Longer than the 1200 us write, so the steps that follow cannot count as done while busy.
    r.wait(3 * ms);
    r.open(mwrite, rst5v);
    r.data(0x11);
    r.wait(5 * us);
    r.prog(false);
    r.data(0x22);
    r.prog(true);
    r.data(0x33);
    EXPECT_TRUE(r.rec.viols.empty());
    r.rst(rst0v);
    r.open(mwrite, rst12v);
    // Address 0 already holds 0x3C and its cleared bits could not return to 1. Address 1 is still
    // blank and can show 0xF0 exactly.
    r.xtal();
    r.data(0xF0);
    r.wait(5 * us);
    r.prog(false);
    // The last value equals the one P1 held when PROG fell. The 0x00 in between would have cleared
    // the cell if values were gathered while PROG is low. The four waits add up to a 20 us pulse,
    // within its limits.
    for (int v : {0x0F, 0x00, 0xF0}) {
        r.wait(5 * us);
        r.data(v);
    }
    r.wait(5 * us);
    r.prog(true);
    EXPECT_EQ(r.rec.count(viol::datalow), 1);
    EXPECT_EQ(r.rec.viols.size(), 1u);
    EXPECT_EQ(r.c.flash[1], 0xF0);
    // A separate rig, so the violation counted above is not in its record. P1 changes during the
    // lock pulse and right after it, with no effect.
    pinrig l(cfg);
    l.open(mlock1, rst12v);
    l.prog(false);
    l.data(0x00);
    l.wait(20 * us);
    l.prog(true);
    l.data(0x55);
    EXPECT_EQ(l.c.lock, 1);
    EXPECT_TRUE(l.rec.viols.empty());
}

TEST(Pulses, ByteWritePulseWidthsAreReported) {
    pinrig r;
    bytepulse(r, 20 * us);
    // Lets the 1200 us write finish, so that the second pulse does not fall while the chip is
    // busy.
    r.wait(2 * ms);
    r.pulse(35 * us);
    r.wait(2 * ms);
    r.open(mlock1, rst12v);
    r.pulse(10 * ms);
    // The 10 ms lock pulse is missing from the list, as only byte writes are recorded there, in
    // the order they were made.
    EXPECT_EQ(r.rec.widths, (std::vector<long long>{20 * us, 35 * us}));
}

}  // namespace
