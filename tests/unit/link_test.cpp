// The link transactions, the presence test and the signature read, checked
// against the port sequences the box expects.
#include <gtest/gtest.h>

#include "fake.h"
#include "utl.h"

namespace {

int a[3] = {0x378, 0x379, 0x37A};

std::vector<pacc> writes(const std::vector<int> &v) {
    // alternating (port offset, value) pairs
    std::vector<pacc> r;
    for (size_t k = 0; k + 1 < v.size(); k += 2) r.push_back({'o', a[v[k]], v[k + 1]});
    return r;
}

class Link : public testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(Link, NibbleFromStatus) {
    struct {
        int status, nibble;
    } t[] = {{0x00, 8}, {0xFF, 7}, {0x80, 0}, {0x78, 15}, {0x0F, 8}, {0xD0, 5}, {0x20, 10}};
    for (auto c : t) {
        fake::status = [&](int) { return c.status; };
        EXPECT_EQ(eget(a, 1), c.nibble) << std::hex << c.status;
    }
}

TEST_F(Link, EsetWritesAddressThenValue) {
    eset(a, 0, 4, 0);
    eset(a, 3, 12, 11);
    EXPECT_EQ(fake::log, writes({2, 2, 0, 0x04, 2, 3, 0, 0x00, 2, 2, 2, 2, 0, 0x0F, 2, 3, 0, 0x0B, 2, 2}));
}

TEST_F(Link, EgetStrobesThenReadsOnceInReadState) {
    eget(a, 2);
    std::vector<pacc> want = writes({2, 2, 0, 2, 2, 3, 2, 1});
    for (int k = 0; k < 5; k++) want.push_back({'d', 0, 0});
    want.push_back({'i', a[1], 0x7F});
    want.push_back({'o', a[2], 2});
    EXPECT_EQ(fake::log, want);
}

TEST_F(Link, EgetdCombinesNibbles) {
    int n = 0;
    // first read nibble E (status 60h), second 1 (status 90h)
    fake::status = [&](int) { return n++ == 0 ? 0x60 : 0x90; };
    EXPECT_EQ(egetd(a), 0x1E);
}

TEST_F(Link, Tick) {
    tick(a);
    EXPECT_EQ(fake::log, writes({2, 2, 0, 0x0B, 2, 3, 0, 0x04, 2, 2, 2, 2, 0, 0x0F, 2, 3, 0, 0x0B, 2, 2}));
}

TEST_F(Link, XinitFailsOnSecondPatternWithoutTouchingTheBox) {
    int n = 0;
    fake::status = [&](int) { return n++ == 0 ? 0xD0 : 0x00; };  // nibble 5, then 8
    EXPECT_EQ(xinit(a), 1);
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
    EXPECT_EQ(xinit(a), 0);
    std::vector<pacc> tail(fake::log.begin() + 5, fake::log.end());
    fake::reset();
    egetd(a);
    eset(a, 0, 4, 0);
    eset(a, 3, 4, 9);
    // same sequence without the reads' values
    ASSERT_EQ(tail.size(), fake::log.size());
    for (size_t k = 0; k < tail.size(); k++) {
        EXPECT_EQ(tail[k].op, fake::log[k].op);
        EXPECT_EQ(tail[k].port, fake::log[k].port);
        if (tail[k].op == 'o') {
            EXPECT_EQ(tail[k].value, fake::log[k].value);
        }
    }
}

TEST_F(Link, GetsignOrderAndDelays) {
    int s[3];
    getsign(a, s);
    std::vector<int> delays;
    for (auto &x : fake::log)
        if (x.op == 'd' && x.port) delays.push_back(x.port);
    EXPECT_EQ(delays, (std::vector<int>{20, 25}));
    EXPECT_GE(fake::now, 45000000);
}

}  // namespace
