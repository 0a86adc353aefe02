// SPDX-License-Identifier: GPL-2.0-or-later
// The box self-test on the emulated box and chip, with faults of the cable
// between them and the port: lines crossed, shorted or loose. It names the
// pins, fails, and writes no register while the lines are faulty.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "fake.h"
#include "kelvor.h"
#include "emu/box.h"
#include "emu/chip.h"
#include "utl.h"

namespace {

int lpt1[3] = {0x378, 0x379, 0x37A};
fake::recport port(lpt1);

struct bench : boxbench {
    explicit bench(bool chip, const emu::chipcfg &cfg = {}) : boxbench(lpt1, chip, cfg) {}
};

// The self-test's lines as printed, and its status.
struct outcome {
    std::vector<std::string> lines;
    int status;
};

// Each run on a box of its own, an AT89C2051 until the test finds a chip
// that answers.
box bx;
outcome run(bench &) {
    bx = box{};
    bx.lk = &port;
    testing::internal::CaptureStdout();
    int st = boxtest(bx);
    std::istringstream is(testing::internal::GetCapturedStdout());
    outcome o{{}, st};
    for (std::string l; std::getline(is, l);) o.lines.push_back(l);
    return o;
}

// A value with bits i and j exchanged.
int swapbits(int v, int i, int j) {
    int x = (v >> i ^ v >> j) & 1;
    return v ^ (x << i | x << j);
}

const char *const names[] = {
    "Loop-back of pin 2 (D0) alone",
    "Loop-back of pin 3 (D1) alone",
    "Loop-back of pin 4 (D2) alone",
    "Loop-back of pin 5 (D3) alone",
    "Loop-back of pins 2 and 4 (D0, D2), pattern 5",
    "Loop-back of pins 3 and 5 (D1, D3), pattern 10",
};

TEST(BoxTest, CableFaultsNamedByTheirPinsWithNoRegisterWritten) {
    struct {
        const char *what;
        std::function<int(int)> dmap, smap;
        const char *seen;   // the finding on the loop-back lines that fail
        int failing;        // those lines: bit i for names[i]
    } t[] = {
        {"data lines D0 and D1 crossed", [](int v) { return swapbits(v, 0, 1); }, nullptr,
         "D0 and D1 swapped: pins 2 and 3, or pins 13 and 12 (SELECT, PAPER END)", 0x33},
        {"status lines SELECT and ACK crossed", nullptr, [](int s) { return swapbits(s, 4, 6); },
         "D0 and D2 swapped: pins 2 and 4, or pins 13 and 10 (SELECT, ACK)", 0x05},
        {"data lines D1 and D3 shorted, high wins",
         [](int v) { return v & 0xA ? v | 0xA : v; }, nullptr,
         "D1 and D3 shorted together: pins 3 and 5, or pins 12 and 11 (PAPER END, BUSY)", 0x0A},
        {"status lines SELECT and ACK shorted, low wins", nullptr,
         [](int s) { return (s & 0x50) == 0x50 ? s : s & ~0x50; },
         "D0 and D2 shorted together: pins 2 and 4, or pins 13 and 10 (SELECT, ACK)", 0x05},
        {"ACK wired to D0's line", nullptr, [](int s) { return (s & ~0x40) | (s & 0x10) << 2; },
         "pin 10 (ACK) shows pin 2 (D0), not pin 4 (D2)", 0x05},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        bench r(true);
        if (c.dmap) r.dmap = c.dmap;
        if (c.smap) r.smap = c.smap;
        outcome o = run(r);
        EXPECT_EQ(o.status, 1);
        ASSERT_GE(o.lines.size(), 10u);
        EXPECT_EQ(o.lines[0], "Testing the box on LPT1:");
        for (int i = 0; i < 6; i++) {
            std::string want = std::string(names[i]) + " ... " + (c.failing >> i & 1 ? c.seen : "ok") + ".";
            EXPECT_EQ(o.lines[1 + i], want);
        }
        EXPECT_EQ(o.lines[7], "Ready line, pin 15 (ERROR), at rest ... ok.");
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(o.lines[8 + k].find("Read of register " + std::to_string(k + 1) + " (P1." +
                                          std::to_string(4 * k) + "-P1." + std::to_string(4 * k + 3) +
                                          ") ... not checked, as no register is written while the loop-back fails"),
                      0u)
                << o.lines[8 + k];
        // No register written: the box is as it came on, the chip untouched.
        EXPECT_EQ(std::vector<int>(r.b.reg, r.b.reg + 4), (std::vector<int>{0, 0, 0, 11}));
        EXPECT_EQ(r.c.writes(), 0);
    }
}

// A sound box with a chip: every test passes, the chip is read and never
// written, and the box ends at rest (mode 0, RST at 5 V, PROG high).
TEST(BoxTest, SoundBoxWithChip) {
    bench r(true);
    outcome o = run(r);
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(o.lines.size(), 14u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(o.lines[1 + i], std::string(names[i]) + " ... ok.");
    EXPECT_EQ(o.lines[8], "Read of register 1 (P1.0-P1.3) ... ok.");
    EXPECT_EQ(o.lines[9], "Read of register 2 (P1.4-P1.7) ... ok.");
    EXPECT_EQ(o.lines[10], "Signature, three reads ... 1E 21 FF each time.");
    EXPECT_EQ(o.lines[11], "Code memory, two reads ... the same.");
    EXPECT_EQ(o.lines[13], "All 11 tests passed.");
    EXPECT_EQ(r.b.reg[0], 0);
    EXPECT_EQ(r.b.reg[3], 9);
    EXPECT_EQ(r.c.writes(), 0);
    for (int i = 0; i < 2048; i++) ASSERT_EQ(r.c.flash[i], uint8_t(i * 7)) << i;
}

// The code memory read is the size of the chip that answers: a contact that
// drops SELECT in the second of the two reads at addresses from 800h up is
// found in an AT89C4051, and never reached in an AT89C2051.
TEST(BoxTest, CodeReadOfTheChipFound) {
    for (int size : {2048, 4096}) {
        emu::chipcfg cfg;
        cfg.size = size;
        cfg.sig[1] = size == 4096 ? 0x41 : 0x21;
        bench r(true, cfg);
        int pass = 0, last = 0;
        r.smap = [&](int s) {
            if (r.c.now().mode != emu::mread) return s;
            pass += r.c.addr < last;
            last = r.c.addr;
            return pass == 1 && r.c.addr >= 0x800 ? s & ~0x10 : s;
        };
        outcome o = run(r);
        ASSERT_EQ(o.lines.size(), 14u) << size;
        const std::string &l = o.lines[11];
        EXPECT_EQ(l.rfind("Code memory, two reads ... ", 0), 0u) << l;
        if (size == 4096)
            EXPECT_NE(l.find(" differ, the first at 80"), std::string::npos) << l;
        else
            EXPECT_EQ(l, "Code memory, two reads ... the same.");
    }
}

// The read path's own faults, with the loop-back sound: a box whose read
// state drives one status line wrong, and a loose PAPER END contact that
// drops every seventh read in the read state, which the chip's answers show
// as unstable bits 1 and 5 (the two bits of P1 that pin 12 carries).
TEST(BoxTest, ReadPathFaults) {
    bench r(false);
    r.smap = [&](int s) { return (r.b.reg[0] & 4) && (s & 0x40) ? s & ~0x40 : s; };  // ACK low while the box drives P1
    outcome o = run(r);
    EXPECT_EQ(o.status, 1);
    ASSERT_GE(o.lines.size(), 11u);
    EXPECT_EQ(o.lines[8], "Read of register 1 (P1.0-P1.3) ... pin 10 (ACK) reads 0, P1.2 is 1: the box's read path.");
    EXPECT_EQ(o.lines[9], "Read of register 2 (P1.4-P1.7) ... ok.");
    EXPECT_EQ(o.lines[10], "");  // no chip test without a read path
    EXPECT_EQ(o.lines[11], "1 of 9 tests failed.");

    bench q(true);
    int reads = 0;
    q.smap = [&](int s) {
        return q.ctl == 1 && q.b.reg[0] == 9 && ++reads % 7 == 0 ? s & ~0x20 : s;  // code reads only
    };
    o = run(q);
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.lines.size(), 14u);
    EXPECT_EQ(o.lines[10], "Signature, three reads ... 1E 21 FF each time.");
    const std::string tail = ": unstable bits 1 and 5, on pin 12 (PAPER END).";
    ASSERT_GT(o.lines[11].size(), tail.size());
    EXPECT_EQ(o.lines[11].rfind("Code memory, two reads ... ", 0), 0u) << o.lines[11];
    EXPECT_EQ(o.lines[11].substr(o.lines[11].size() - tail.size()), tail) << o.lines[11];
    EXPECT_EQ(o.lines[13], "1 of 11 tests failed.") << o.lines[11];
}

}  // namespace
