// SPDX-License-Identifier: GPL-2.0-or-later
#include "lnk.h"

namespace lnk {

namespace {
// Builds the access lists of the two link moves and parses them back, with decode() accepting what
// eset() and eget() produce. The three constants on the next line are control values, not
// registers.
constexpr int data = 0, stat = 1, ctl = 2;
constexpr int idle = 2, strobe = 3, read = 1;

bool is(const std::vector<acc> &s, size_t i, char op, int reg, int v = -1) {
    return i < s.size() && s[i].op == op && s[i].reg == reg && (v < 0 || s[i].v == v);
}
}  // namespace

std::vector<acc> eset(int p, int c, int v) {
    return {{'o', ctl, idle}, {'o', data, p | c}, {'o', ctl, strobe}, {'o', data, v}, {'o', ctl, idle}};
}

std::vector<acc> eget(int p, int status) {
    std::vector<acc> s{{'o', ctl, idle}, {'o', data, p}, {'o', ctl, strobe}, {'o', ctl, read}};
    for (int k = 0; k < readpauses; k++) s.push_back({'d', 0, 0});
    s.push_back({'i', stat, status});
    s.push_back({'o', ctl, idle});
    return s;
}

// For example 5Fh: bits 4-6 give 5, bit 7 is clear and adds 8, so the nibble is 13; status(13)
// gives 5Fh again.
int nibble(int s) { return ((s >> 4) & 7) | (s & 0x80 ? 0 : 8); }

int status(int n) { return (n & 7) << 4 | (n & 8 ? 0 : 0x80) | 0x0F; }

size_t decode(const std::vector<acc> &s, size_t i, move &m) {
    if (!is(s, i, 'o', ctl, idle) || !is(s, i + 1, 'o', data) || !is(s, i + 2, 'o', ctl, strobe)) return 0;
    // Both moves open with the same three accesses; the fourth tells them apart.
    if (is(s, i + 3, 'o', data) && is(s, i + 4, 'o', ctl, idle)) {
        m = {'e', s[i + 1].v, s[i + 3].v, 0};
        return 5;
    }
    if (!is(s, i + 3, 'o', ctl, read)) return 0;
    size_t j = i + 4;
    while (j < s.size() && s[j].op == 'd' && s[j].reg == 0) j++;
    if (!is(s, j, 'i', stat) || !is(s, j + 1, 'o', ctl, idle)) return 0;
    m = {'g', s[i + 1].v, s[j].v < 0 ? -1 : nibble(s[j].v), int(j - (i + 4))};
    // With five pauses j is i + 9, so the length is 11.
    return j + 2 - i;
}

std::vector<acc> operator+(std::vector<acc> a, const std::vector<acc> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace lnk
