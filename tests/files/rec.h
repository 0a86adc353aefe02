// SPDX-License-Identifier: GPL-2.0-or-later
// Intel HEX records for the image file tests, built from the format's
// definition: upper-case digits, LF line ends.
#pragma once

#include <cstdio>
#include <string>

inline std::string hex2(int v) {
    char b[3];
    snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// A record line with the checksum the format defines, plus sumfix.
inline std::string rec(int addr, int type, const std::string &data, int sumfix = 0) {
    std::string s = ":";
    s += hex2((int)data.size()) + hex2(addr >> 8) + hex2(addr) + hex2(type);
    int sum = (int)data.size() + (addr >> 8) + addr + type;
    for (char c : data) {
        s += hex2((unsigned char)c);
        sum += (unsigned char)c;
    }
    return s + hex2(0x100 - (sum & 0xFF) + sumfix) + "\n";
}
