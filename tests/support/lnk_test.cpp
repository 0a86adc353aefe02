// SPDX-License-Identifier: GPL-2.0-or-later
// The model of the link, pinned to the box's protocol written out by hand,
// and read back from what it writes.
#include <gtest/gtest.h>

#include "lnk.h"

namespace {

using lnk::acc;

TEST(Lnk, RegisterWriteAndNibbleReadAtThePort) {
    // Register 3, clear bits (12), value Bh: address byte 0Fh, then the value.
    EXPECT_EQ(lnk::eset(3, 12, 11),
              (std::vector<acc>{{'o', 2, 2}, {'o', 0, 0x0F}, {'o', 2, 3}, {'o', 0, 0x0B}, {'o', 2, 2}}));
    std::vector<acc> get{{'o', 2, 2}, {'o', 0, 2}, {'o', 2, 3}, {'o', 2, 1}};
    for (int k = 0; k < 5; k++) get.push_back({'d', 0, 0});
    get.push_back({'i', 1, 0x7F});
    get.push_back({'o', 2, 2});
    EXPECT_EQ(lnk::eget(2, 0x7F), get);
}

TEST(Lnk, NibbleOfAStatusByte) {
    struct {
        int status, nibble;
    } t[] = {{0x00, 8}, {0xFF, 7}, {0x80, 0}, {0x78, 15}, {0x0F, 8}, {0xD0, 5}, {0x20, 10}};
    for (auto c : t) EXPECT_EQ(lnk::nibble(c.status), c.nibble) << std::hex << c.status;
    for (int n = 0; n < 16; n++) {
        EXPECT_EQ(lnk::nibble(lnk::status(n)), n);
        EXPECT_EQ(lnk::status(n) & 0x0F, 0x0F) << "ready, the unused bits 1";
    }
}

TEST(Lnk, MovesReadBack) {
    std::vector<acc> s = lnk::eset(3, 4, 9) + lnk::eget(1, lnk::status(0xC)) + lnk::eget(2);
    lnk::move m;
    ASSERT_EQ(lnk::decode(s, 0, m), 5u);
    EXPECT_EQ(m.k, 'e');
    EXPECT_EQ(m.a, 7);
    EXPECT_EQ(m.v, 9);
    ASSERT_EQ(lnk::decode(s, 5, m), 11u);
    EXPECT_EQ(m.k, 'g');
    EXPECT_EQ(m.a, 1);
    EXPECT_EQ(m.v, 0xC);
    EXPECT_EQ(m.pauses, 5);
    ASSERT_EQ(lnk::decode(s, 16, m), 11u);
    EXPECT_EQ(m.v, -1) << "a read without its value";
    EXPECT_EQ(lnk::decode(s, 1, m), 0u) << "not at the start of a move";
    // A read without its pauses is still a read; one without the status read,
    // or that stays in the read state, is none; nor is a write cut short.
    std::vector<acc> g = lnk::eget(1, 0x7F);
    std::vector<acc> nopause(g.begin(), g.begin() + 4);
    nopause.insert(nopause.end(), g.end() - 2, g.end());
    ASSERT_EQ(lnk::decode(nopause, 0, m), 6u);
    EXPECT_EQ(m.pauses, 0);
    EXPECT_EQ(lnk::decode(std::vector<acc>(g.begin(), g.end() - 2) + lnk::eset(0, 4, 0), 0, m), 0u);
    EXPECT_EQ(lnk::decode(std::vector<acc>(g.begin(), g.end() - 1), 0, m), 0u);
    std::vector<acc> e = lnk::eset(0, 4, 0);
    EXPECT_EQ(lnk::decode(std::vector<acc>(e.begin(), e.end() - 1), 0, m), 0u);
}

}  // namespace
