// SPDX-License-Identifier: GPL-2.0-or-later
// The chip operations as seen on the port: the register writes, delays and
// polls they make, and the counts they return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fake.h"
#include "utl.h"

namespace {

int a[3] = {0x278, 0x279, 0x27A};
fake::recport port(a);

// One link-level event decoded from the port log.
struct ev {
    char k;  // 'e' eset, 'g' eget, 'd' delay, 'p' status poll outside a read
    int x;   // eset address byte, eget register, delay ms
    int v;   // eset value
    bool operator==(const ev &) const = default;
};

std::vector<ev> decode() {
    std::vector<ev> r;
    std::vector<lnk::acc> l = fake::accesses(a);
    for (size_t i = 0; i < l.size();) {
        lnk::move m;
        size_t n;
        if (l[i].op == 'd') {
            r.push_back({'d', l[i].reg, 0});
            i++;
        } else if (l[i].op == 'o' && l[i].reg == 0) {
            r.push_back({'w', l[i].v, 0});  // loop-back pattern of the presence test
            i++;
        } else if (l[i].op == 'i') {
            r.push_back({'p', 0, l[i].v});
            i++;
        } else if ((n = lnk::decode(l, i, m)) != 0) {
            if (m.k == 'g') {
                EXPECT_EQ(m.pauses, lnk::readpauses) << "read pause";
            }
            r.push_back(m.k == 'e' ? ev{'e', m.a, m.v} : ev{'g', m.a, 0});
            i += n;
        } else if (l[i] == lnk::acc{'o', 2, 2}) {
            r.push_back({'c', 2, 0});  // idle state before the loop-back patterns
            i++;
        } else {
            ADD_FAILURE() << "undecodable port access at " << i;
            break;
        }
    }
    return r;
}

int count(const std::vector<ev> &e, ev x) { return int(std::count(e.begin(), e.end(), x)); }

class Chip : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        bx.lk = &port;
        bx.img = buf;
        // A chip that reads FFh everywhere and is always ready.
        fake::status = [](int) { return 0x78; };
    }
    // An operation whose closing presence test failed leaves the box out of
    // rest: the box goes out of scope here, so the end of the run must not
    // find it.
    void TearDown() override { xback(bx); }
    char buf[2048];
    writenote wn;
    box bx;
};

TEST_F(Chip, WriteProgramsEveryByteWithNibblesAndShortPulse) {
    memset(buf, 0x5A, sizeof buf);
    buf[7] = char(0xA5);
    buf[9] = char(0xFE);
    EXPECT_EQ(xwrite(bx, 0, false, &wn), 2048);  // the verify reads FFh where the bytes were written
    auto e = decode();
    EXPECT_EQ(count(e, {'e', 0x0F, 7}), 2048);  // PROG low
    EXPECT_EQ(count(e, {'e', 0x0B, 8}), 2048);  // PROG high
    EXPECT_EQ(count(e, {'e', 0x05, 5}), 1);
    EXPECT_EQ(count(e, {'e', 0x06, 10}), 1);
    EXPECT_EQ(count(e, {'e', 0x05, 10}), 2046);
    EXPECT_EQ(count(e, {'e', 0x06, 5}), 2046);
    EXPECT_EQ(count(e, {'e', 0x05, 14}), 1);
    EXPECT_EQ(count(e, {'e', 0x06, 15}), 1);
    for (auto &x : e) {
        if (x.k == 'e' && (x.x == 5 || x.x == 6)) {
            EXPECT_LE(x.v, 15);
        }
    }
    // Each pulse: three short pauses inside, one after, then the ready poll.
    auto p = std::find(e.begin(), e.end(), ev{'e', 0x0F, 7});
    ASSERT_NE(p, e.end());
    std::vector<ev> want{{'e', 0x0F, 7}, {'d', 0, 0}, {'d', 0, 0}, {'d', 0, 0}, {'e', 0x0B, 8},
                         {'d', 0, 0},    {'p', 0, 0x78}, {'e', 0x0B, 4}, {'e', 0x0F, 11}};
    EXPECT_EQ(std::vector<ev>(p, p + want.size()), want);
    // Entry: RST 5 V then 12 V, write mode, 25 ms before the first byte.
    std::vector<ev> entry{{'e', 0x07, 11}, {'d', 10, 0}, {'e', 0x07, 8}, {'e', 0x04, 13}, {'d', 25, 0}};
    EXPECT_EQ(std::vector<ev>(e.begin(), e.begin() + 5), entry);
}

// Every byte gets its programming pulse and its ready wait, FFh too; asked to
// skip them, bytes FFh get neither, and the counter still moves on past
// them. The verify checks every byte either way.
TEST_F(Chip, FFBytesSkippedOnlyWhenAsked) {
    struct {
        const char *name;
        std::vector<int> used;  // addresses of bytes other than FFh
    } t[] = {{"all FFh", {}}, {"first and last", {0, 2047}}, {"one in the middle", {1000}}};
    for (bool skip : {false, true})
        for (auto &c : t) {
            SCOPED_TRACE(std::string(c.name) + (skip ? ", skipped" : ""));
            fake::reset();
            fake::status = [](int) { return 0x78; };
            memset(buf, 0xFF, sizeof buf);
            for (int i : c.used) buf[i] = 0x12;
            EXPECT_EQ(xwrite(bx, 0, skip, &wn), int(c.used.size()));  // the chip reads FFh
            int pulses = skip ? int(c.used.size()) : 2048;
            auto e = decode();
            EXPECT_EQ(count(e, {'e', 0x0F, 7}), pulses);  // PROG low
            EXPECT_EQ(count(e, {'e', 0x05, 15}), skip ? 0 : 2048 - int(c.used.size()));
            // A tick after every byte of the write and of the verify.
            EXPECT_EQ(count(e, {'e', 0x0B, 4}), 2 * 2048);
            int polls = 0, d0 = 0;
            for (auto &x : e) {
                polls += x.k == 'p';
                d0 += x.k == 'd' && x.x == 0;
            }
            // Ready polls: one per programmed byte (the closing presence test
            // reads once more); short pauses: four per pulse.
            EXPECT_EQ(polls, pulses + 1);
            EXPECT_EQ(d0, 4 * pulses);
        }
}

// The process stopped in a ready wait past its bound (a clock that jumps):
// the ready line is read once more, and the chip, long ready, fails no byte.
TEST_F(Chip, ReadyReadOnceMoreAfterTheBound) {
    for (int i = 0; i < 2048; i++) buf[i] = char(i & 0xFF);
    int reads = 0, polls = 0;
    fake::status = [&](int) {
        bool nibble = false;
        for (auto p = fake::log.rbegin(); p != fake::log.rend(); ++p)
            if (p->op == 'o' && p->port == a[2]) {
                nibble = p->value == 1;  // the read state of the link
                break;
            }
        if (!nibble) {
            if (polls++ > 0) return 0x78;
            fake::now += 1000000000LL;  // a second in SIGSTOP, the chip still busy when it began
            return 0x70;
        }
        // The verify: byte i reads i & FFh.
        int byte = (reads / 2) & 0xFF;
        int n = reads % 2 ? byte >> 4 : byte & 15;
        reads++;
        return ((n ^ 8) << 4) | 8;
    };
    EXPECT_EQ(xwrite(bx, 0, false, &wn), 0);
    // 2048 programmed bytes, the first polled twice, and the two loop-back
    // reads of the closing presence test.
    EXPECT_EQ(polls, 2048 + 1 + 1);
}

// The lock bits of the flags, by the write or by xlock alone (after the
// verify of a run that verifies): the same long pulses in the same order,
// then the presence test that puts the box back at rest.
TEST_F(Chip, LockBitsByFlags) {
    struct {
        int lb;
        std::vector<int> modes;  // lock-bit mode codes written, in order
    } t[] = {{0, {}}, {1, {15}}, {2, {6}}, {3, {15, 6}}, {4, {}}, {7, {15, 6}}};
    memset(buf, 0xFF, sizeof buf);
    for (bool alone : {false, true})
        for (auto &c : t) {
            SCOPED_TRACE(std::string(alone ? "xlock" : "xwrite") + ", lb " + std::to_string(c.lb));
            fake::reset();
            fake::status = [](int) { return 0x78; };
            if (alone)
                xlock(bx, c.lb);
            else
                EXPECT_EQ(xwrite(bx, c.lb, false, &wn), 0);
            std::vector<int> modes;
            auto e = decode();
            for (size_t i = 0; i + 11 < e.size(); i++) {
                if (e[i] == ev{'e', 0x04, 15} || e[i] == ev{'e', 0x04, 6}) {
                    modes.push_back(e[i].v);
                    // long pulse: 12 V, settle, PROG low 10 ms, PROG high with
                    // VPP held, then RST to 0 V
                    std::vector<ev> pulse{{'e', 0x07, 8}, {'d', 0, 0},  {'d', 0, 0},    {'e', 0x07, 0},
                                          {'d', 10, 0},   {'e', 0x0B, 8}, {'d', 0, 0},  {'d', 0, 0},
                                          {'e', 0x07, 11}, {'e', 0x04, 0}};
                    EXPECT_EQ(std::vector<ev>(e.begin() + i + 1, e.begin() + i + 11), pulse);
                }
            }
            EXPECT_EQ(modes, c.modes);
            // The presence test last: idle state and its first loop-back
            // pattern, which fails on this fake.
            std::vector<ev> init{{'c', 2, 0}, {'w', 5, 0}, {'p', 0, 0x78}};
            ASSERT_GE(e.size(), init.size());
            EXPECT_EQ(std::vector<ev>(e.end() - 3, e.end()), init);
            if (alone) {
                EXPECT_EQ(count(e, {'e', 0x0F, 7}), 0);  // no byte programmed
            }
        }
}

TEST_F(Chip, LockBitsWrittenEvenWithErrors) {
    memset(buf, 0, sizeof buf);  // the chip keeps reading FFh
    EXPECT_EQ(xwrite(bx, 3, false, &wn), 2048);
    auto e = decode();
    EXPECT_EQ(count(e, {'e', 0x04, 15}), 1);
    EXPECT_EQ(count(e, {'e', 0x04, 6}), 1);
}

TEST_F(Chip, WriteAbandonedWhenChipNeverReady) {
    fake::status = [](int) { return 0x70; };  // busy for ever
    memset(buf, 0x00, sizeof buf);
    EXPECT_EQ(xwrite(bx, 3, false, &wn), 2048);
    auto e = decode();
    EXPECT_EQ(count(e, {'e', 0x0F, 7}), xrdymiss);  // gave up after these bytes
    EXPECT_EQ(count(e, {'e', 0x04, 15}), 0);        // no lock bit on a dead chip
    EXPECT_TRUE(wn.gaveup);
    EXPECT_LT(fake::now, 1000000000LL);             // well under a second of clock
}

TEST_F(Chip, TimedOutByteCountsAsBad) {
    // Busy on the first byte until its bound runs out, ready afterwards.
    fake::status = [&](int) { return fake::now < xrdyns + 50000000LL ? 0x70 : 0x78; };
    memset(buf, 0xFF, sizeof buf);
    buf[0] = 0x00;
    EXPECT_EQ(xwrite(bx, 0, false, &wn), 1);
}

// Each byte pulse is timed from just before the port write that lowers PROG
// to just after the one that raises it: on the fake's clock one access, three
// short pauses, four accesses of the raising register write, its storing
// access. A pause stretched inside a pulse makes that pulse long.
TEST_F(Chip, WriteTimesEveryBytePulse) {
    const long long pulse = 1000 + 3 * 5000 + 4 * 1000 + 1000;
    struct {
        std::vector<std::pair<int, long long>> stretch;  // byte, extra ns in its pulse
        int n;
        long long longest;
    } t[] = {
        {{}, 0, pulse},
        {{{5, xpulsemax - pulse}}, 0, xpulsemax},  // at the limit is within it
        {{{5, xpulsemax - pulse + 1}}, 1, xpulsemax + 1},
        {{{0, 200000}, {9, 90000}, {2047, 300000}}, 3, pulse + 300000},
    };
    memset(buf, 0x00, sizeof buf);
    for (auto &c : t) {
        fake::reset();
        fake::status = [](int) { return 0x88; };  // ready, and every byte reads 00h
        int shorts = 0;  // short pauses so far: four per byte, the first three inside its pulse
        fake::ondelay = [&](int ms) {
            if (ms) return;
            for (auto &[byte, ns] : c.stretch)
                if (shorts == 4 * byte + 1) fake::now += ns;
            shorts++;
        };
        wn = {99, 99, true};
        EXPECT_EQ(xwrite(bx, 0, false, &wn), 0);
        EXPECT_EQ(wn.longpulses, c.n);
        EXPECT_EQ(wn.longest, c.longest);
        EXPECT_FALSE(wn.gaveup);
    }
}

TEST_F(Chip, ClearCountsBytesNotBlank) {
    EXPECT_EQ(xclear(bx), 0);
    auto e = decode();
    // Erase: mode 2, VPP, a pause for VPP to settle, PROG low 10 ms, PROG
    // high and a pause before VPP goes.
    std::vector<ev> erase{{'e', 0x04, 2}, {'e', 0x07, 8}, {'d', 0, 0},  {'d', 0, 0},    {'e', 0x07, 0}, {'d', 10, 0},
                          {'e', 0x0B, 8}, {'d', 0, 0},    {'d', 0, 0},  {'e', 0x07, 11}, {'e', 0x04, 0}};
    EXPECT_EQ(std::vector<ev>(e.begin(), e.begin() + 11), erase);
    EXPECT_EQ(count(e, {'g', 1, 0}), 2048);  // no loop-back here: the closing presence test fails

    // One byte reads 7Fh: its high nibble read (the 2nd of the 5th byte) gives 7.
    fake::reset();
    int reads = 0;
    fake::status = [&](int) {
        reads++;
        return reads == 2 * 4 + 2 ? 0xF0 : 0x78;
    };
    EXPECT_EQ(xclear(bx), 1);
}

// A verify notes whether the chip read FFh at every address: one byte that
// does not is enough to say no.
TEST_F(Chip, VerifyNotesAChipOfFFh) {
    for (int odd : {-1, 0, 1000, 2047}) {
        SCOPED_TRACE(odd);
        int reads = 0;
        fake::status = [&](int) {
            int byte = reads / 2 == odd ? 0x7F : 0xFF;
            int n = reads % 2 ? byte >> 4 : byte & 15;
            reads++;
            return lnk::status(n);
        };
        std::vector<char> img(2048, 0);
        bx.img = img.data();
        EXPECT_EQ(xverify(bx), 2048);
        EXPECT_EQ(bx.allff, odd < 0);
    }
}

TEST_F(Chip, ReadAndVerify) {
    int reads = 0;
    // Byte i reads i & FFh.
    fake::status = [&](int) {
        int byte = (reads / 2) & 0xFF;
        int n = reads % 2 ? byte >> 4 : byte & 15;
        reads++;
        return lnk::status(n);
    };
    xread(bx, buf);
    for (int i = 0; i < 2048; i++) ASSERT_EQ((unsigned char)buf[i], i & 0xFF) << i;
    reads = 0;
    EXPECT_EQ(xverify(bx), 0);
    char other[2048];
    for (int i = 0; i < 2048; i++) other[i] = char(~i);
    reads = 0;
    bx.img = other;
    EXPECT_EQ(xverify(bx), 2048);
    EXPECT_EQ(bx.ndiff, 2048);
    EXPECT_EQ(bx.diff[1].addr, 1);
    EXPECT_EQ(bx.diff[1].chip, 0x01);
    EXPECT_EQ(bx.diff[1].file, 0xFE);
    EXPECT_FALSE(bx.allff);
    auto e = decode();
    std::vector<ev> entry{{'e', 0x07, 11}, {'d', 10, 0}, {'e', 0x07, 9}, {'e', 0x04, 9}, {'d', 25, 0}};
    EXPECT_EQ(std::vector<ev>(e.begin(), e.begin() + 5), entry);
    std::vector<ev> close{{'e', 0x04, 0}, {'e', 0x07, 9}};
    EXPECT_EQ(std::vector<ev>(e.end() - 2, e.end()), close);
}

}  // namespace
