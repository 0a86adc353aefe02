// SPDX-License-Identifier: GPL-2.0-or-later
// The wait for the chip, on the emulated box and chip behind the recording
// port: three signatures in a row that name the chip waited for, the chip
// that --chip=auto finds becoming the run's (its size with it), a chip put
// in while the wait goes on, and the ends by a key or by --wait's time.
#include <gtest/gtest.h>

#include <string>

#include "bench.h"
#include "fake.h"
#include "front.h"

namespace {

int lpt2[3] = {0x278, 0x279, 0x27A};
fake::recport port(lpt2);

struct bench : boxbench {
    explicit bench(bool chip, const emu::chipcfg &cfg = {}) : boxbench(lpt2, chip, cfg) {}
};

emu::chipcfg kind(int size, int code) {
    emu::chipcfg c;
    c.size = size;
    c.sig[1] = uint8_t(code);
    return c;
}

// The pass of the wait that did not find the chip yet, as it prints it.
std::string pass(const char *sgn, const char *chip) {
    return std::string("\rLooking for chip ... not found (") + sgn + "). Please, insert " + chip + " ... ";
}

const char atmel[] = "  (wow, it's really original Atmel!)";

struct waitcase {
    const char *name;
    const chipkind *want;  // nullptr: --chip=auto
    bool chip;             // a chip in the socket from the start
    emu::chipcfg cfg;
    int inat;              // put in at this pass (its 100 ms pause), 0 never
    std::string out;       // what the wait prints
    int size;              // the run's chip size after it
};

TEST(ChipWait, FindsTheChipAfterThreeSignaturesInARow) {
    const waitcase rows[] = {
        {"an AT89C2051 waited for", &chips[1], true, {}, 0,
         pass("1E 21 FF", "89C2051") + pass("1E 21 FF", "89C2051") +
             "\rLooking for chip ... found.\nReading signature bytes ... 1E 21 FF" + atmel + "\n\n",
         2048},
        {"--chip=auto takes the AT89C4051 it finds, and its size", nullptr, true, kind(4096, 0x41), 0,
         pass("1E 41 FF", "89C1051, 89C2051 or 89C4051") + pass("1E 41 FF", "89C1051, 89C2051 or 89C4051") +
             "\rLooking for chip ... found.\nReading signature bytes ... 1E 41 FF" + atmel + "\n\n",
         4096},
        {"an AT89C1051 put in at the second pass", &chips[0], false, kind(1024, 0x11), 2,
         pass("FF FF FF", "89C1051") + pass("FF FF FF", "89C1051") + pass("1E 11 FF", "89C1051") +
             pass("1E 11 FF", "89C1051") + "\rLooking for chip ... found.\nReading signature bytes ... 1E 11 FF" +
             atmel + "\n\n",
         1024},
    };
    for (const waitcase &c : rows) {
        bench b(c.chip, c.cfg);
        int passes = 0;
        fake::ondelay = [&](int ms) {
            if (ms == 100 && ++passes == c.inat) b.b.insert(&b.c, b.t);
        };
        run r;
        r.want = c.want;
        r.bx.lk = &port;
        if (c.want) r.bx.kind = c.want;
        int sgn[3];
        testing::internal::CaptureStdout();
        bool found = chipwait(r, sgn);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(found) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(r.bx.size(), c.size) << c.name;
        EXPECT_EQ(sgn[1], c.cfg.sig[1]) << c.name;
        ASSERT_NE(r.want, nullptr) << c.name;
        EXPECT_EQ(r.want->code, c.cfg.sig[1]) << c.name;
    }
}

// A key in the wait ends a single run through the fatal exit, and only the
// wait of a production run; --wait's time that runs out with the socket
// empty likewise.
TEST(ChipWait, EndsByAKeyOrByItsTime) {
    struct {
        const char *name;
        int keys, wait, repeat;
        int status;         // of the fatal exit, -1 none: the wait returned false
        std::string tail;   // how the output ends
    } rows[] = {
        {"a key, one chip", 1, 0, 0, 15, "\n\u00bbCrshMsg\u00bb Interrupted by user.\n\n\u25a0 Terminated.\n\n"},
        {"a key, production run", 1, 0, 1, -1, pass("FF FF FF", "89C2051") + "\n"},
        {"--wait=1, one chip", 0, 1, 0, 15,
         "\n\u00bbCrshMsg\u00bb No chip was found in 1 second.\n\n\u25a0 Terminated.\n\n"},
        {"--wait=1, production run", 0, 1, 1, -1, "\nNo chip was found in 1 second.\n"},
    };
    for (auto &c : rows) {
        bench b(false);
        opt = {};
        opt.wait = c.wait;
        opt.repeat = c.repeat;
        run r;
        r.want = &chips[1];
        r.bx.lk = &port;
        fake::keys = c.keys;
        int sgn[3];
        bool found = true;
        fake::ending e = fake::fatal([&] { found = chipwait(r, sgn); });
        opt = {};
        EXPECT_EQ(e.status, c.status) << c.name;
        if (c.status < 0) {
            EXPECT_FALSE(found) << c.name;
        }
        ASSERT_GE(e.out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(e.out.substr(e.out.size() - c.tail.size()), c.tail) << c.name << ":\n" << e.out;
        // The wait's passes: 100 ms each, about ten of them in a second.
        if (c.wait) {
            EXPECT_GE(fake::now, 1000000000LL) << c.name;
        }
    }
}

}  // namespace
