// SPDX-License-Identifier: GPL-2.0-or-later
// The link transactions, the presence test and the signature read, checked
// against the port sequences the box expects.
#include <gtest/gtest.h>

#include <set>

#include "lines.h"
#include "fake.h"
#include "utl.h"

namespace {

int a[3] = {0x378, 0x379, 0x37A};
fake::recport port(a);

class Link : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        bx.lk = &port;
    }
    box bx;
};

TEST_F(Link, NibbleFromStatus) {
    for (int s = 0; s < 256; s++) {
        fake::status = [&](int) { return s; };
        EXPECT_EQ(eget(bx, 1), lnk::nibble(s)) << std::hex << s;
    }
}

TEST_F(Link, EsetWritesAddressThenValue) {
    eset(bx, 0, 4, 0);
    eset(bx, 3, 12, 11);
    EXPECT_EQ(fake::log, fake::onport(a, lnk::eset(0, 4, 0) + lnk::eset(3, 12, 11)));
}

TEST_F(Link, EgetStrobesThenReadsOnceInReadState) {
    eget(bx, 2);
    EXPECT_EQ(fake::log, fake::onport(a, lnk::eget(2, 0x7F)));
}

TEST_F(Link, EgetdCombinesNibbles) {
    int n = 0;
    // first read nibble E (status 60h), second 1 (status 90h)
    fake::status = [&](int) { return n++ == 0 ? 0x60 : 0x90; };
    EXPECT_EQ(egetd(bx), 0x1E);
}

TEST_F(Link, Tick) {
    tick(bx);
    EXPECT_EQ(fake::log, fake::onport(a, lnk::eset(3, 8, 4) + lnk::eset(3, 12, 11)));  // XTAL1 up, then down
}

TEST_F(Link, XinitFailsOnSecondPatternWithoutTouchingTheBox) {
    int n = 0;
    fake::status = [&](int) { return n++ == 0 ? 0xD0 : 0x00; };  // nibble 5, then 8
    EXPECT_EQ(xinit(bx), 1);
    EXPECT_EQ(fake::log.size(), 5u);  // control 2, data 5, read, data 10, read
}

TEST_F(Link, XinitSucceedsAndSetsRestState) {
    // Loop-back: the status shows the data lines.
    int data = 0;
    fake::status = [&](int) {
        for (auto it = fake::log.rbegin(); it != fake::log.rend(); ++it)
            if (it->op == 'o' && it->port == a[0]) {
                data = it->value;
                break;
            }
        return ((data & 7) << 4) | ((~data & 8) << 4);
    };
    EXPECT_EQ(xinit(bx), 0);
    // After the two patterns: a data byte read, then the rest state (mode
    // 0, register 3 to 9), as the box's protocol has them; the reads'
    // values are left out.
    std::vector<lnk::acc> want = lnk::eget(1) + lnk::eget(2) + lnk::eset(0, 4, 0) + lnk::eset(3, 4, 9);
    std::vector<lnk::acc> got = fake::accesses(a);
    ASSERT_EQ(got.size(), 5 + want.size());
    for (size_t k = 0; k < want.size(); k++) {
        lnk::acc g = got[5 + k];
        if (g.op == 'i') g.v = -1;
        EXPECT_EQ(g, want[k]) << k;
    }
}

TEST_F(Link, GetsignOrderAndDelays) {
    int s[3];
    getsign(bx, s);
    std::vector<int> delays;
    for (auto &x : fake::log)
        if (x.op == 'd' && x.port) delays.push_back(x.port);
    EXPECT_EQ(delays, (std::vector<int>{20, 25}));
    EXPECT_GE(fake::now, 45000000);
}

// The line map against the tests' own model of the port and the link's
// states: the nibble of every status byte and of every status the box
// gives (with the chip ready on ERROR), the control lines in the idle,
// strobe and read states, D0-D3 at bits 0-3, and every line on a pin and a
// register bit of its own.
TEST(Lines, MapAgreesWithThePort) {
    for (int s = 0; s < 256; s++) EXPECT_EQ(nibbleof(s), lnk::nibble(s)) << std::hex << s;
    for (int n = 0; n < 16; n++) {
        int s = lnk::status(n);
        for (int j = 0; j < 4; j++) EXPECT_EQ(level(lnib[j], s), n >> j & 1) << n << " " << j;
        EXPECT_EQ(level(lerror, s), 1) << n;
        EXPECT_EQ(s & ~boxbits, 0x07) << "the bits no box line carries";
    }
    struct {
        int ctl, strobe, autofd;
    } states[] = {{stidle, 1, 0}, {ststrobe, 0, 0}, {stread, 0, 1}};
    for (auto &st : states) {
        EXPECT_EQ(level(lstrobe, st.ctl), st.strobe) << st.ctl;
        EXPECT_EQ(level(lautofd, st.ctl), st.autofd) << st.ctl;
    }
    std::set<int> pins;
    std::set<std::pair<int, int>> bits;
    for (int l = 0; l < nplines; l++) {
        const pline &p = plines[l];
        EXPECT_TRUE(p.pin >= 1 && p.pin <= 25 && pins.insert(p.pin).second) << p.name;
        EXPECT_TRUE(bits.insert({p.reg, p.bit}).second) << p.name;
    }
    for (int j = 0; j < 4; j++) EXPECT_EQ(lbit(ld0 + j), 1 << j);
}

}  // namespace
