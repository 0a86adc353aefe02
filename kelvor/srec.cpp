// SPDX-License-Identifier: GPL-2.0-or-later
// Motorola S-record reader and writer.
//
// A record line is 'S', the type digit, the count of the bytes that follow
// (address, data and checksum), the address of 2, 3 or 4 bytes by the type,
// the data and the checksum: the ones' complement of the low byte of the
// sum of the count, address and data bytes. S0 is a header, S1, S2 and S3
// carry data, S5 and S6 the number of data records before them, S7, S8 and
// S9 end the file with a start address, which an image has no use for.
//
// The file is read as text, as Intel HEX is (line ends, Ctrl-Z). Every
// checksum is tested, the header's too; any defect ends the load with the
// number of the line and the reason.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kelvor.h"

namespace {

// The longest record: a count of FFh, 4 + 2 * 255 characters, and its line end.
constexpr int longest = 4 + 2 * 255 + 1;

// The address bytes of the record types S0 to S9; S4 is no type.
const int alen[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The outcome of one record: a defect's reason, or one of these.
const char endrec[] = "", countok[] = "counted";

// The type of the record in the piece s of length m (s[0] is 'S') when its
// format and checksum are good, else -1 with the reason in *why.
int checked(const char *s, int m, const char **why) {
    *why = "bad record format";
    if (m == longest && s[m - 1] != '\n') return -1;
    int t = m > 1 && s[1] >= '0' && s[1] <= '9' ? s[1] - '0' : -1;
    if (t < 0) return -1;
    int n = hx(s, m, 2, 2);
    if (t == 4) *why = "unknown record type";
    if (t == 4 || n < alen[t] + 1) return -1;
    int sum = n;
    for (int i = 0; i < n; i++) {
        int b = hx(s, m, 4 + 2 * i, 2);
        if (b < 0) return -1;
        sum += b;
    }
    *why = "bad check sum";
    return (sum & 0xFF) == 0xFF ? t : -1;
}

// Checks the record in the piece s of length m (s[0] is 'S'), storing a
// data record's bytes into img (imgsize bytes); *recs counts the data records so far.
// Returns the reason when it is refused, endrec or countok for those
// records, and nullptr for any other good one.
const char *record(char *img, int imgsize, const char *s, int m, long long *recs) {
    const char *why;
    int t = checked(s, m, &why);
    if (t < 0) return why;
    int n = hx(s, m, 2, 2), w = alen[t];
    long long a = 0;
    for (int i = 0; i < w; i++) a = a << 8 | hx(s, m, 4 + 2 * i, 2);
    int k = n - w - 1;  // data bytes
    if (t >= 1 && t <= 3) {
        if (a + k > imgsize) return "address is out of range";
        for (int i = 0; i < k; i++) img[a + i] = (char)hx(s, m, 4 + 2 * (w + i), 2);
        ++*recs;
        return nullptr;
    }
    if (t == 5 || t == 6) {
        if (k) return "bad record format";
        return a == (*recs & (t == 5 ? 0xFFFF : 0xFFFFFF)) ? countok : "bad record count";
    }
    return t ? endrec : nullptr;
}

}  // namespace

bool srecrecord(const char *s, int m) {
    const char *why;
    return m > 0 && s[0] == 'S' && checked(s, m, &why) >= 0;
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

int srecread(char *img, int imgsize, int fill, FILE *f, char *msg, int size) {
    const char errmsg[] = "Decoding S-record file error in line %lld: %s.";
    char s[longest + 1];
    memset(img, fill, imgsize);
    long long recs = 0, ln = 0;
    int m, r = 0;
    textfile t{f, false, true};
    flockfile(f);
    while ((m = piece(s, longest, &t)) > 0) {
        ln++;
        const char *why = s[0] == 'S' ? record(img, imgsize, s, m, &recs) : "'S' not found";
        r = 0;
        if (why == endrec) {
            r = 1;
            break;
        }
        if (why == countok) {
            r = 1;
        } else if (why) {
            snprintf(msg, size, errmsg, ln, why);
            r = -1;
            break;
        }
    }
    funlockfile(f);
    return r;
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
