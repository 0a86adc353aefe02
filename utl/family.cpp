// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89C1051, AT89C2051 and AT89C4051: one socket, one way to program
// them, three sizes.
#include "utl.h"

const chipkind chips[nchips] = {
    {"AT89C1051", 1024, 0x11},
    {"AT89C2051", 2048, 0x21},
    {"AT89C4051", 4096, 0x41},
};

const chipkind *chipbycode(int code) {
    for (const chipkind &c : chips)
        if (c.code == code) return &c;
    return nullptr;
}
