// SPDX-License-Identifier: GPL-2.0-or-later
// The generator behind random(n): a Mersenne twister seeded from the
// system's entropy source, so every run starts from a different state.
#include <random>

#include "common/common.h"

int rnd15() {
    static std::mt19937 g{std::random_device{}()};
    return int(g() & 0x7FFF);
}

int rscale(int r, int n) {
    return int((long long)r * n / 32768);
}
