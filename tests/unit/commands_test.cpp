// SPDX-License-Identifier: GPL-2.0-or-later
// The command sequence on one chip, on the emulated box and chip behind the
// recording port: the steps in their fixed order with their lines, what the
// chip holds after them, and the chip's record that the log gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bench.h"
#include "fake.h"
#include "front.h"
#include "support.h"

namespace {

int lpt1[3] = {0x378, 0x379, 0x37A};
fake::recport port(lpt1);

struct bench : boxbench {
    explicit bench(const emu::chipcfg &cfg) : boxbench(lpt1, true, cfg) {}
};

// The image the cases write: byte i is i % 255, never FFh, so that a blank
// chip differs from it everywhere.
std::string image() {
    std::string s(2048, 0);
    for (int i = 0; i < 2048; i++) s[i] = char(i % 255);
    return s;
}

// A run of the command word cmd on file fn, its chip found: an AT89C2051
// on the recording port, its image buffer zero-filled, no long option.
void setup(run &r, const char *cmd, const char *fn) {
    opt = {};
    r.cmd = cmd;
    r.fn = fn;
    r.want = &chips[1];
    r.bx.lk = &port;
    r.bx.img = halloc(2048);
    memset(r.bx.img, 0, 2048);
}

TEST(Commands, StepsInTheirOrderWithTheirLinesAndTheRecord) {
    const std::string w = "Writing to chip (lockbits 1=off 2=off) ... ";
    struct {
        const char *name, *cmd;
        int stuck;          // an address whose reads give 00h whatever it holds, -1 none
        std::string out;
        std::vector<std::string> steps;
        int count;          // the sequence's result: the last clear, write or verify's count
        bool flashed;       // the chip holds the image after it
    } rows[] = {
        {"cwv", "cwv", -1,
         "Clearing chip ... successful (verified).\nLoading file 'f.bin' ... done.\n" + w +
             "successful (verified).\nLoading file 'f.bin' ... done.\nVerifying data ... succesful.\n",
         {"clear", "write", "verify"}, 0, true},
        {"vc: the clear comes first, then the verify of a blank chip", "vc", -1,
         "Clearing chip ... successful (verified).\nLoading file 'f.bin' ... done.\nVerifying data ... 2048 "
         "differences found.\n",
         {"clear", "verify"}, 2048, false},
        {"cw on a chip with a stuck cell", "cw", 0x123, "Clearing chip ... 1 errors!\nLoading file 'f.bin' ... done.\n" + w + "1 errors.\n",
         {"clear", "write"}, 1, true},
    };
    for (auto &c : rows) {
        emu::chipcfg cfg;
        if (c.stuck >= 0) {
            cfg.stuck.assign(2048, -1);
            cfg.stuck[c.stuck] = 0;
        }
        bench b(cfg);
        tmpdir dir;
        std::string fn = dir.at("f.bin");
        ASSERT_TRUE(spit(fn, image()));
        ASSERT_EQ(chdir(dir.at("").c_str()), 0);
        run r;
        setup(r, c.cmd, "f.bin");
        int sgn[3] = {0x1E, 0x21, 0xFF};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int er = onechip(r, 1, sgn);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(er, c.count) << c.name;
        const chiprec &rec = r.bx.rec;
        ASSERT_EQ(rec.nsteps, (int)c.steps.size()) << c.name;
        for (int k = 0; k < rec.nsteps; k++) EXPECT_EQ(rec.step[k], c.steps[k]) << c.name;
        EXPECT_EQ(rec.last, rec.nsteps - 1) << c.name;
        EXPECT_EQ(chipfailed(rec), c.count != 0) << c.name;
        EXPECT_EQ(rec.n, 1) << c.name;
        EXPECT_EQ(std::string((char *)b.c.flash, 2048) == image(), c.flashed) << c.name;
        // The box is back at rest: mode 0, RST at 5 V, PROG high.
        b.read();
        EXPECT_EQ(b.b.reg[0], 0) << c.name;
        EXPECT_EQ(b.b.reg[3], 9) << c.name;
        hfree(r.bx.img);
        xback(r.bx);  // the run's box goes out of scope
        ASSERT_EQ(chdir("/"), 0);
    }
}

// A read saves what the chip holds, and a verify in the same run compares
// the chip with that file.
TEST(Commands, ReadSavesTheChip) {
    bench b({});
    tmpdir dir;
    ASSERT_EQ(chdir(dir.at("").c_str()), 0);
    run r;
    setup(r, "rv", "back.bin");
    int sgn[3] = {0x1E, 0x21, 0xFF};
    testing::internal::CaptureStdout();
    int er = onechip(r, 1, sgn);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Reading chip ... done.\nSaving to file 'back.bin'... done.\nLoading file 'back.bin' ... "
                   "done.\nVerifying data ... succesful.\n");
    EXPECT_EQ(er, 0);
    EXPECT_EQ(slurp(dir.at("back.bin")), std::string((char *)b.c.flash, 2048));
    hfree(r.bx.img);
    xback(r.bx);
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
