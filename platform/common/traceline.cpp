// SPDX-License-Identifier: GPL-2.0-or-later
// The port access lines of a trace, shared by both builds.
#include "common/common.h"

namespace {

// Writes v in decimal without a terminating NUL and returns the length; the do-while makes 0 come
// out as "0".
int dec(char *b, unsigned long long v) {
    char t[24];
    int n = 0;
    do {
        t[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int k = 0; k < n; k++) b[k] = t[n - 1 - k];
    return n;
}

// At least digits hex digits, lower case.
int hex(char *b, unsigned v, int digits) {
    // Eight digits hold any 32-bit v, so digits must not exceed 8.
    char t[8];
    int n = 0;
    do {
        t[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v || n < digits);
    for (int k = 0; k < n; k++) b[k] = t[n - 1 - k];
    return n;
}

}  // namespace

int decimal(char *b, long long v) { return dec(b, v < 0 ? 0 : (unsigned long long)v); }

// The caller's b needs room for 51 characters at most, no NUL included: t 1500, out, port 0x378, v
// 0x1FF, n 3 gives "1500 o 378 ff *3" and a newline.
int traceline(char *b, long long t, bool in, int port, int v, long long n) {
    int k = dec(b, t < 0 ? 0 : (unsigned long long)t);
    b[k++] = ' ';
    b[k++] = in ? 'i' : 'o';
    b[k++] = ' ';
    k += hex(b + k, (unsigned)port & 0xFFFF, 3);
    b[k++] = ' ';
    k += hex(b + k, (unsigned)v & 0xFF, 2);
    if (n > 1) {
        b[k++] = ' ';
        b[k++] = '*';
        k += dec(b + k, (unsigned long long)n);
    }
    b[k++] = '\n';
    return k;
}
