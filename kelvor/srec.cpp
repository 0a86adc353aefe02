// SPDX-License-Identifier: GPL-2.0-or-later
// Motorola S-record reader and writer.
//
// A record is 'S', the type digit, the count of the bytes that follow
// (address, data and checksum), the address of 2, 3 or 4 bytes by the
// type, the data and the checksum: the ones' complement of the low byte of
// the sum of the count, address and data bytes. S0 is a header, S1, S2 and
// S3 carry data, S5 and S6 the number of data records before them, S7, S8
// and S9 end the file with a start address, which an image has no use for.
//
// The file is read as srec_cat reads it: a line ends at a line feed, or at
// a carriage return and the line feed after it; any other character is
// one, a carriage return and a Ctrl-Z too. An empty line is passed over,
// and so is a line that does not begin with 'S' (with a warning). A record
// is its line: the count says how long it is, and anything after its
// checksum is a defect. Every checksum is tested, the header's too; two
// records that give one address different bytes are refused; records after
// the end record are read as any. Any defect ends the load with the number
// of the line and the reason; what srec_cat warns about is noted, by line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "kelvor.h"

namespace {

int digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One record as parse takes it: its type, its bytes after the count (the
// checksum's too) and their number.
struct rec {
    int t, n;
    unsigned char b[256];
};

// The bytes of the address of a record of type t: S0 has none that counts.
int width(int t) { return t == 0 ? 0 : t == 2 || t == 6 || t == 8 ? 3 : t == 3 || t == 7 ? 4 : 2; }

// The record after its 'S', its characters from get (EOF after the last):
// nullptr when it is one, with its end (a line feed or the end of the
// file) taken, else the reason it is refused.
template <class G>
const char *parse(G get, rec *r) {
    auto byte = [&] {
        int h = digit(get());
        if (h < 0) return -1;
        int l = digit(get());
        return l < 0 ? -1 : h * 16 + l;
    };
    r->t = digit(get());
    if (r->t < 0) return "bad record format";
    int n = byte();
    if (n < 1) return "bad record format";
    int sum = n;
    for (int i = 0; i < n; i++) {
        int v = byte();
        if (v < 0) return "bad record format";
        r->b[i] = (unsigned char)v;
        sum += v;
    }
    r->n = n - 1;
    if ((sum & 0xFF) != 0xFF) return "bad check sum";
    int c = get();
    if (c != '\n' && c != EOF) return "characters after the checksum";
    if (r->n < width(r->t)) return "bad record format";
    if (r->t == 4 || r->t > 9) return "unknown record type";
    return nullptr;
}

// The next character of the stream, a carriage return and a line feed as
// one line feed; *ln counts the line feeds.
int next(FILE *f, long long *ln) {
    int c = getc_unlocked(f);
    if (c == '\r') {
        int n = getc_unlocked(f);
        if (n == '\n')
            c = n;
        else if (n != EOF)
            ungetc(n, f);
    }
    if (c == '\n') ++*ln;
    return c;
}

}  // namespace

bool srecrecord(const char *s, int m) {
    int i = 1;
    rec r;
    return m > 0 && s[0] == 'S' && !parse([&] { return i < m ? (unsigned char)s[i++] : EOF; }, &r);
}

bool issrec(const char *fn) {
    static const char *const ends[] = {".srec", ".s19", ".s28", ".s37", ".mot"};
    size_t n = strlen(fn);
    for (const char *e : ends) {
        size_t k = strlen(e);
        if (n >= k && !strcasecmp(fn + n - k, e)) return true;
    }
    return false;
}

int srecread(char *img, int imgsize, int fill, FILE *f, char *msg, int size, readnote *rn) {
    const char errmsg[] = "Decoding S-record file error in line %lld: %s.";
    readnote mine;
    if (!rn) rn = &mine;
    long long *w = rn->srecw;
    auto saw = [&](int k, long long ln) {
        if (!w[k]) w[k] = ln;
    };
    memset(img, fill, imgsize);
    std::vector<bool> set((size_t)imgsize);
    char why2[64];
    const char *why = nullptr;
    long long ln = 1, at = 0, recs = 0, records = 0;
    bool head = false, end = false;
    flockfile(f);
    for (;;) {
        at = ln;
        int c = next(f, &ln);
        if (c == EOF) break;
        if (c == '\n') continue;
        if (c != 'S') {
            saw(swgarbage, at);
            while (c != '\n' && c != EOF) c = next(f, &ln);
            continue;
        }
        rec r;
        why = parse([&] { return next(f, &ln); }, &r);
        if (why) break;
        records++;
        int t = r.t, aw = width(t), k = r.n - aw;
        long long a = 0;
        for (int i = 0; i < aw; i++) a = a << 8 | r.b[i];
        if (end && t < 7) saw(swafter, at), end = false;
        if (!head && t) saw(swnohead, at), head = true;
        if (t == 0) {
            if (head) saw(swhead2, at);
            if (r.n >= 2 && (r.b[0] || r.b[1])) saw(swheadaddr, at);
            head = true;
        } else if (t <= 3) {
            recs++;
            if (!k) {
                saw(swempty, at);
                continue;
            }
            if (a + k > imgsize) {
                why = "address is out of range";
                if (!rn->span) break;
                why = nullptr;
                long long p = std::max(a, (long long)imgsize);
                if (rn->past < 0 || p < rn->past) rn->past = p;
            }
            rn->end = std::max(rn->end, a + k);
            for (int i = 0; i < k && a + i < imgsize; i++) {
                char v = (char)r.b[aw + i];
                if (set[a + i] && img[a + i] != v) {
                    snprintf(why2, sizeof why2, "a second, different byte for address %04llXh", a + i);
                    why = why2;
                    break;
                }
                if (set[a + i] && !w[swsame]) rn->same = a + i;
                if (set[a + i]) saw(swsame, at);
                img[a + i] = v;
                set[a + i] = true;
            }
            if (why) break;
        } else if (t <= 6) {
            // The count: the first four of its bytes, the address's and
            // any after it.
            long long v = 0;
            for (int i = 0; i < r.n && i < 4; i++) v = v << 8 | r.b[i];
            if (v != recs) {
                why = "bad record count";
                break;
            }
        } else {
            if (k) saw(swenddata, at);
            if (end) saw(swend2, at);
            end = true;
        }
    }
    funlockfile(f);
    if (!why && !records && w[swgarbage]) why = "no S-record in the file", at = w[swgarbage];
    if (why) {
        snprintf(msg, size, errmsg, at, why);
        return -1;
    }
    if (!head) saw(swnohead, ln);
    if (!recs) saw(swnodata, ln);
    return end ? 1 : 0;
}

int srecwrite(char *out, const char *img, int imgsize) {
    static const char dg[] = "0123456789ABCDEF";
    memcpy(out, "S0030000FC\n", 11);  // an empty header, which readers look for first
    char *p = out + 11;
    auto put2 = [&](int v) {
        *p++ = dg[(v >> 4) & 15];
        *p++ = dg[v & 15];
    };
    for (int a = 0; a < imgsize; a += 16) {
        int n = imgsize - a < 16 ? imgsize - a : 16;
        *p++ = 'S';
        *p++ = '1';
        put2(n + 3);
        put2(a >> 8);
        put2(a);
        int e = n + 3 + (a >> 8) + a;
        for (int i = 0; i < n; i++) {
            put2((unsigned char)img[a + i]);
            e += (unsigned char)img[a + i];
        }
        put2(~e);
        *p++ = '\n';
    }
    memcpy(p, "S9030000FC\n", 11);
    return (int)(p + 11 - out);
}
