// SPDX-License-Identifier: GPL-2.0-or-later
// Intel HEX reader and writer.
//
// The file is read as text: a line ends at a line feed, carriage returns
// are dropped but where a run of them ends a line (see piece), and a Ctrl-Z
// ends the file. Lines come in pieces of at most 254 characters, the line
// end counted, and every piece is handled and numbered as a line of its own.
// Any defect ends the run with the number of the line and the reason.
#include <cstdio>
#include <cstring>

#include "kelvor.h"
#include "platform.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int piece(char *s, int max, textfile *t) {
    int m = 0;
    while (!t->z && m < max) {
        int c = getc_unlocked(t->f);
        if (c == EOF) {
            if (ferror(t->f)) return 0;
            break;
        }
        if (c == 0x1A) {
            t->z = true;
            break;
        }
        if (c == '\r') {
            int n;
            while ((n = getc_unlocked(t->f)) == '\r') {
            }
            if (n == EOF && ferror(t->f)) return 0;
            if (n != '\n') {
                if (n != EOF) ungetc(n, t->f);
                if (t->bol || (n != EOF && digit((char)n) >= 0)) continue;
            }
            c = '\n';
        }
        s[m++] = (char)c;
        t->bol = c == '\n';
        if (c == '\n') break;
    }
    s[m] = 0;
    return m;
}

int hx(const char *s, int m, int p, int w) {
    if (p + w > m) return -1;
    int v = 0;
    for (int k = 0; k < w; k++) {
        int x = digit(s[p + k]);
        if (x < 0) return -1;
        v = v * 16 + x;
    }
    return v;
}

namespace {

// The sum of the bytes of the record in the piece s of length m with n data
// bytes at address a of type t: count, address, type, the data bytes and
// then the checksum, which a good record brings to 0 modulo 256; -1 when
// one of their digits is missing or not hex.
int sum(const char *s, int m, int n, int a, int t) {
    int e = n + t + (a & 0xFF) + ((a >> 8) & 0xFF);
    for (int i = 0; i <= n; i++) {
        int ii = hx(s, m, 9 + 2 * i, 2);
        if (ii < 0) return -1;
        e += ii;
    }
    return e;
}

// Checks one record line (s[0] is ':'). Returns the reason when it is
// refused, "" for the end record and nullptr for any other good record,
// whose data it stores into img (imgsize bytes). *base is the address that extended
// segment (02) and extended linear (04) records set for the data records
// after them. With rn->span data past the image is noted in rn, not
// refused.
const char *record(char *img, int imgsize, const char *s, int m, long long *base, readnote *rn) {
    int n = hx(s, m, 1, 2), a = hx(s, m, 3, 4), t = hx(s, m, 7, 2);
    if (n < 0 || a < 0 || t < 0) return "bad record format";
    if (t == 1) {
        // The end record: only the two digits after the type are looked at.
        int e = hx(s, m, 9, 2);
        if (e < 0) return "bad record format";
        return e == 0xFF ? "" : "bad ending check sum";
    }
    if (t > 5) return "unknown record type";
    if ((t == 2 || t == 4) && n != 2) return "bad record format";
    long long at = *base + a;
    if (t == 0 && at + n > imgsize) {
        if (!rn->span) return "addres is out of range";
        long long p = at > imgsize ? at : imgsize;
        if (rn->past < 0 || p < rn->past) rn->past = p;
    }
    if (t == 0 && n && at + n > rn->end) rn->end = at + n;
    int e = sum(s, m, n, a, t);
    if (e < 0) return "bad record format";
    if (e & 0xFF) return "bad check sum";
    if (t == 0)
        for (int i = 0; i < n && at + i < imgsize; i++) img[at + i] = (char)hx(s, m, 9 + 2 * i, 2);
    else if (t == 2)
        *base = (long long)hx(s, m, 9, 4) << 4;
    else if (t == 4)
        *base = (long long)hx(s, m, 9, 4) << 16;
    // Types 03 and 05 give a start address, which an image has no use for.
    return nullptr;
}

}  // namespace

int hexread(char *img, int imgsize, int fill, FILE *f, char *msg, int size, readnote *rn) {
    readnote mine;
    if (!rn) rn = &mine;
    const char errmsg[] = "Decoding Intel HEX file error in line %lld: %s.";
    char s[256];
    memset(img, fill, imgsize);
    long long base = 0, ln = 0;
    int m, r = 0;
    textfile t{f, false, true};
    // The stream is the reader's alone while it reads: its characters are
    // taken without a lock each.
    flockfile(f);
    while ((m = piece(s, 254, &t)) > 0) {
        ln++;
        const char *why = s[0] == ':' ? record(img, imgsize, s, m, &base, rn) : "':' not found";
        if (why && !*why) {
            r = 1;
            break;
        }
        if (why) {
            snprintf(msg, size, errmsg, ln, why);
            r = -1;
            break;
        }
    }
    funlockfile(f);
    return r;
}

void freadhex(char *img, int imgsize, int fill, FILE *f) {
    char msg[msgsize];
    if (hexread(img, imgsize, fill, f, msg, sizeof msg) < 0) crash(msg, exfatal);
}

bool hexrecord(const char *s, int m) {
    if (m < 11 || s[0] != ':') return false;
    int n = hx(s, m, 1, 2), a = hx(s, m, 3, 4), t = hx(s, m, 7, 2);
    if (n < 0 || a < 0 || t < 0 || t > 5) return false;
    int e = sum(s, m, n, a, t);
    return e >= 0 && (e & 0xFF) == 0;
}

int hexwrite(char *out, const char *img, int imgsize) {
    static const char dg[] = "0123456789ABCDEF";
    char *p = out;
    auto put2 = [&](int v) {
        *p++ = dg[(v >> 4) & 15];
        *p++ = dg[v & 15];
    };
    for (int a = 0; a < imgsize; a += 16) {
        int n = imgsize - a < 16 ? imgsize - a : 16;
        *p++ = ':';
        put2(n);
        put2(a >> 8);
        put2(a);
        put2(0);
        int e = n + (a >> 8) + a;
        for (int i = 0; i < n; i++) {
            put2((unsigned char)img[a + i]);
            e += (unsigned char)img[a + i];
        }
        put2(-e);
        *p++ = '\n';
    }
    memcpy(p, ":00000001FF\n", 12);
    return (int)(p + 12 - out);
}
