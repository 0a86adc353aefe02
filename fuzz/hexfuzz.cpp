// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target of the image file readers and the Intel HEX writer.
//
// Every input is given to the program's readers and compared with a model
// written here from the file formats, not from the readers' code:
//  - to the Intel HEX reader, as a stream over the bytes: the outcome (end
//    record, end of the file without one, or a defect with its line number
//    and reason) and the image must be the model's; the same for the
//    S-record reader, and what it notes of what srec_cat warns about;
//  - to load's raw path, as a file of those bytes: exactly the file's first
//    bytes over the buffer, the warnings of a longer file and of a first line
//    that is an Intel HEX record as the model has them;
//  - its first 2048 bytes, as an image, to the Intel HEX writer (for every
//    16th length): the text must be the image's records of 16 bytes, and
//    read back to the image.
// A fatal error (crash, status 15) is an ordinary outcome for a bad HEX
// file: the test platform turns the process exit into the exception
// `exited`, caught here. Anything else that ends the run, any memory error
// or undefined behaviour, and any difference from the model is a finding.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake.h"
#include "kelvor.h"
#include "platform.h"

namespace {

// The image of an AT89C2051, and the box whose buffer a fatal end releases.
constexpr int dsize = 2048;
box fb;

// On a memory file system when there is one: the file is rewritten for
// every input.
char rawname[64] = "/tmp/kelvor-fuzz-XXXXXX";
int rawfd = -1;

// What the buffer holds before a raw load: any content that is not zero, as
// the chip's bytes after a read in the same run.
unsigned char before(int i) { return (unsigned char)(0xA5 ^ (i * 7)); }

// The model. Lines: a Ctrl-Z ends the text; a line feed ends a line. A run
// of carriage returns stands for a line end or for nothing by its place:
// after some text of a line it ends that line, together with the line feed
// that follows it; followed by a hex digit (a record going on) it is left
// out, and so at the start of a line. A line is read in pieces of at most
// 254 characters, its end counted as one, and each piece is taken for a
// line of its own: a line of 254 characters or more gives pieces of 254,
// and the rest with the line's end (just the end, an empty line, when
// nothing is left). A piece cut there is no line end: the rest is not at
// the start of a line.
std::vector<std::string> lines(const uint8_t *p, size_t n) {
    const size_t max = 254;
    size_t len = 0;
    while (len < n && p[len] != 0x1A) len++;
    std::vector<std::string> v;
    std::string cur;
    bool start = true;
    for (size_t k = 0; k < len; k++) {
        if (p[k] == '\r') {
            size_t j = k;
            while (j < len && p[j] == '\r') j++;
            bool lf = j < len && p[j] == '\n';
            bool hexnext = j < len && isxdigit(p[j]);
            k = lf ? j : j - 1;
            if (!lf && (start || hexnext)) continue;
        } else if (p[k] != '\n') {
            cur += (char)p[k];
            start = false;
            if (cur.size() == max) {
                v.push_back(cur);
                cur.clear();
            }
            continue;
        }
        v.push_back(cur);
        cur.clear();
        start = true;
    }
    if (!cur.empty()) v.push_back(cur);
    return v;
}

// A two- or four-digit hex field of line s at position p, or -1.
long field(const std::string &s, size_t p, size_t w) {
    if (s.size() < p + w) return -1;
    long v = 0;
    for (size_t k = p; k < p + w; k++) {
        const char *x = strchr("0123456789abcdef", tolower((unsigned char)s[k]));
        if (!s[k] || !x) return -1;
        v = v * 16 + (x - "0123456789abcdef");
    }
    return v;
}

struct outcome {
    int r;            // 1 end record, 0 end of the text, -1 a defect
    std::string msg;  // the defect's message
    std::vector<unsigned char> img;
};

outcome model(const uint8_t *p, size_t n) {
    outcome o{0, "", std::vector<unsigned char>(2048, 0)};
    long long base = 0, ln = 0;
    for (const std::string &s : lines(p, n)) {
        ln++;
        std::string why;
        long c = field(s, 1, 2), a = field(s, 3, 4), t = field(s, 7, 2);
        if (s.empty() || s[0] != ':') {
            why = "':' not found";
        } else if (c < 0 || a < 0 || t < 0) {
            why = "bad record format";
        } else if (t == 1) {
            long e = field(s, 9, 2);
            if (e == 0xFF) {
                o.r = 1;
                return o;
            }
            why = e < 0 ? "bad record format" : "bad ending check sum";
        } else if (t > 5) {
            why = "unknown record type";
        } else if ((t == 2 || t == 4) && c != 2) {
            why = "bad record format";
        } else if (t == 0 && base + a + c > 2048) {
            why = "addres is out of range";
        } else {
            std::vector<long> b;
            long sum = c + t + a / 256 + a % 256;
            for (long k = 0; k <= c && why.empty(); k++) {
                b.push_back(field(s, 9 + 2 * k, 2));
                if (b.back() < 0) why = "bad record format";
                sum += b.back();
            }
            if (why.empty() && sum % 256) why = "bad check sum";
            if (why.empty() && t == 0)
                for (long k = 0; k < c; k++) o.img[base + a + k] = (unsigned char)b[k];
            if (why.empty() && t == 2) base = (b[0] * 256 + b[1]) * 16;
            if (why.empty() && t == 4) base = (b[0] * 256 + b[1]) * 65536;
        }
        if (!why.empty()) {
            o.r = -1;
            o.msg = "Decoding Intel HEX file error in line " + std::to_string(ln) + ": " + why + ".";
            return o;
        }
    }
    return o;
}

// Whether the first line of the n bytes at p (up to a CR or LF) is a record
// with a right checksum, as the raw path's warning tells.
bool firstrecord(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t k = 0; k < n && p[k] != '\r' && p[k] != '\n'; k++) s += (char)p[k];
    long c = field(s, 1, 2), a = field(s, 3, 4), t = field(s, 7, 2);
    if (s.empty() || s[0] != ':' || c < 0 || a < 0 || t < 0 || t > 5) return false;
    long sum = c + t + a / 256 + a % 256;
    for (long k = 0; k <= c; k++) {
        long b = field(s, 9 + 2 * k, 2);
        if (b < 0) return false;
        sum += b;
    }
    return sum % 256 == 0;
}

// The S-record model, as srec_cat reads the format: lines end at a line
// feed, or a carriage return and a line feed; an empty line is passed
// over, a line that does not begin with 'S' skipped (noted). A record is
// its whole line: 'S', the type, the count of the bytes after it (at least
// 1), those bytes, the last the checksum that brings the low byte of the
// sum of the count and the bytes to FFh, then nothing. The bytes hold at
// least the address of the type (S0 none, S1 S5 S9 and S4 S10-S15 two, S2
// S6 S8 three, S3 S7 four); S4 and S10-S15 are no types. S0 is a header,
// S1 to S3 data within the image (one address given two different bytes
// is a defect), S5 and S6 the number of data records so far in the first
// four bytes, S7 to S9 the end. A file of no record but lines skipped is
// a defect. The outcome is 1 when the last record is an end record, else
// 0; the gaps 00h; the notes the first lines of what the reader notes.
struct soutcome {
    outcome o;
    std::vector<long long> w = std::vector<long long>(nsw);
    long long same = 0;
};

soutcome smodel(const uint8_t *p, size_t n) {
    soutcome so{{0, "", std::vector<unsigned char>(2048, 0)}};
    outcome &o = so.o;
    std::vector<std::string> ls(1);
    for (size_t k = 0; k < n; k++) {
        if (p[k] == '\r' && k + 1 < n && p[k + 1] == '\n') continue;
        if (p[k] == '\n')
            ls.emplace_back();
        else
            ls.back() += (char)p[k];
    }
    std::vector<bool> set(2048);
    long long recs = 0, records = 0;
    bool head = false, end = false;
    auto note = [&](int k, long long ln) {
        if (!so.w[k]) so.w[k] = ln;
    };
    auto refuse = [&](long long ln, const std::string &why) {
        o.r = -1;
        o.msg = "Decoding S-record file error in line " + std::to_string(ln) + ": " + why + ".";
        return so;
    };
    for (size_t i = 0; i < ls.size(); i++) {
        const std::string &s = ls[i];
        long long ln = (long long)i + 1;
        if (s.empty()) continue;
        if (s[0] != 'S') {
            note(swgarbage, ln);
            continue;
        }
        long t = field(s, 1, 1), c = field(s, 2, 2);
        if (t < 0 || c < 1) return refuse(ln, "bad record format");
        std::vector<long> b;
        long sum = c;
        for (long k = 0; k < c; k++) {
            b.push_back(field(s, 4 + 2 * k, 2));
            if (b.back() < 0) return refuse(ln, "bad record format");
            sum += b.back();
        }
        if (sum % 256 != 255) return refuse(ln, "bad check sum");
        if ((long)s.size() != 4 + 2 * c) return refuse(ln, "characters after the checksum");
        int aw = t == 0 ? 0 : t == 2 || t == 6 || t == 8 ? 3 : t == 3 || t == 7 ? 4 : 2;
        long k = c - 1 - aw;
        if (k < 0) return refuse(ln, "bad record format");
        if (t == 4 || t > 9) return refuse(ln, "unknown record type");
        records++;
        long long a = 0;
        for (int j = 0; j < aw; j++) a = a * 256 + b[j];
        if (end && t < 7) note(swafter, ln), end = false;
        if (!head && t) note(swnohead, ln), head = true;
        if (t == 0) {
            if (head) note(swhead2, ln);
            if (c - 1 >= 2 && (b[0] || b[1])) note(swheadaddr, ln);
            head = true;
        } else if (t <= 3) {
            recs++;
            if (!k) {
                note(swempty, ln);
                continue;
            }
            if (a + k > 2048) return refuse(ln, "address is out of range");
            for (long j = 0; j < k; j++) {
                unsigned char v = (unsigned char)b[aw + j];
                if (set[a + j] && o.img[a + j] != v) {
                    char why[64];
                    snprintf(why, sizeof why, "a second, different byte for address %04llXh", a + j);
                    return refuse(ln, why);
                }
                if (set[a + j] && !so.w[swsame]) so.same = a + j, so.w[swsame] = ln;
                o.img[a + j] = v;
                set[a + j] = true;
            }
        } else if (t <= 6) {
            long long v = 0;
            for (long j = 0; j < c - 1 && j < 4; j++) v = v * 256 + b[j];
            if (v != recs) return refuse(ln, "bad record count");
        } else {
            if (k) note(swenddata, ln);
            if (end) note(swend2, ln);
            end = true;
        }
    }
    if (!records && so.w[swgarbage]) return refuse(so.w[swgarbage], "no S-record in the file");
    if (!head) note(swnohead, (long long)ls.size());
    if (!recs) note(swnodata, (long long)ls.size());
    o.r = end;
    return so;
}

// A reader of the core against its model on the same bytes: the same
// result, the same message for a defect, else the same image. What the
// model says.
outcome against(int (*read)(char *, int, int, FILE *, char *, int, readnote *), const outcome &o,
                const uint8_t *data, size_t size, readnote *rn = nullptr) {
    std::vector<char> text(data, data + size);
    FILE *f = fmemopen(text.data(), text.size(), "r");
    if (!f) abort();
    std::vector<char> img(dsize, (char)0xEE);
    char msg[128];
    int r = read(img.data(), dsize, 0, f, msg, sizeof msg, rn);
    fclose(f);
    if (r != o.r) abort();
    if (r < 0 && o.msg != msg) abort();
    if (r >= 0 && memcmp(img.data(), o.img.data(), dsize)) abort();
    return o;
}

// The S-record reader, its notes too (the line of the end of the file,
// where no header or no data was found, is not compared).
void srec(const uint8_t *data, size_t size) {
    readnote rn;
    soutcome so = smodel(data, size);
    against(srecread, so.o, data, size, &rn);
    if (so.o.r < 0) return;
    for (int k = 0; k < nsw; k++)
        if (!rn.srecw[k] != !so.w[k] || (k != swnohead && k != swnodata && rn.srecw[k] != so.w[k])) abort();
    if (so.w[swsame] && rn.same != so.same) abort();
}

void hex(const uint8_t *data, size_t size) {
    outcome o = against(hexread, model(data, size), data, size);

    // freadhex, the fatal form, ends the run exactly on a defect.
    std::vector<char> text(data, data + size);
    FILE *f = fmemopen(text.data(), text.size(), "r");
    endbox = &fb;
    fb.img = halloc(dsize);
    if (!f || !fb.img) abort();
    bool died = false;
    try {
        freadhex(fb.img, dsize, 0, f);
    } catch (const exited &e) {
        // crash has released the buffer
        if (e.status != 15 || fb.img) abort();
        died = true;
    }
    fclose(f);
    if (died != (o.r < 0)) abort();
    if (fb.img) {
        hfree(fb.img);
        fb.img = nullptr;
    }
}

void raw(const uint8_t *data, size_t size) {
    if (ftruncate(rawfd, 0) || pwrite(rawfd, data, size, 0) != (ssize_t)size) abort();
    char *d = halloc(dsize);
    if (!d) abort();
    for (int i = 0; i < dsize; i++) d[i] = (char)before(i);
    loadnote note;
    try {
        note = load({d, dsize}, rawname, 0);
    } catch (const exited &) {
        abort();  // the file is there and readable: nothing may be fatal
    }
    size_t n = size < (size_t)dsize ? size : (size_t)dsize;
    if (memcmp(d, data, n)) abort();
    for (int i = (int)n; i < dsize; i++)
        if ((unsigned char)d[i] != before(i)) abort();
    if (note.rawsize != (size == (size_t)dsize ? -1 : (long long)size)) abort();
    if (size < (size_t)dsize) {
        int rest = before((int)size);
        for (int i = (int)size; i < dsize; i++)
            if (before(i) != rest) rest = -1;
        if (note.rest != rest) abort();
    }
    if (note.rawhex != firstrecord(data, n) || note.noend) abort();
    hfree(d);
}

// The input's first bytes as an image (the rest 00h), written as Intel HEX:
// record k holds the 16 bytes from address 16k, with upper-case digits and
// a line feed, the end record last; and the reader reads it back.
void write(const uint8_t *data, size_t size) {
    std::vector<char> img(dsize, 0);
    memcpy(img.data(), data, size < (size_t)dsize ? size : (size_t)dsize);
    std::vector<char> text(44 * ((dsize + 15) / 16) + 12);
    int n = hexwrite(text.data(), img.data(), dsize);
    if (n != (int)text.size()) abort();
    const char *dg = "0123456789ABCDEF", *p = text.data();
    auto byte = [&](int v) {
        if (p[0] != dg[(v >> 4) & 15] || p[1] != dg[v & 15]) abort();
        p += 2;
    };
    for (int a = 0; a < dsize; a += 16) {
        if (*p++ != ':') abort();
        int sum = 16 + (a >> 8) + (a & 0xFF);
        byte(16), byte(a >> 8), byte(a & 0xFF), byte(0);
        for (int k = 0; k < 16; k++) {
            byte((unsigned char)img[a + k]);
            sum += (unsigned char)img[a + k];
        }
        byte(-sum);
        if (*p++ != '\n') abort();
    }
    if (memcmp(p, ":00000001FF\n", 12)) abort();
    FILE *f = fmemopen(text.data(), n, "r");
    std::vector<char> back(dsize, (char)0xEE);
    char msg[128];
    if (!f || hexread(back.data(), dsize, 0, f, msg, sizeof msg) != 1 || back != img) abort();
    fclose(f);
    // S19 of the same image reads back to it.
    n = srecwrite(text.data(), img.data(), dsize);
    f = fmemopen(text.data(), n, "r");
    back.assign(dsize, (char)0xEE);
    if (!f || srecread(back.data(), dsize, 0, f, msg, sizeof msg) != 1 || back != img) abort();
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The fatal messages would flood the fuzzer's own report.
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (access("/dev/shm", W_OK) == 0) snprintf(rawname, sizeof rawname, "/dev/shm/kelvor-fuzz-XXXXXX");
    rawfd = mkstemp(rawname);
    if (rawfd < 0) abort();
    // The name has no ".hex" in it, so load takes the raw path; remove it
    // at exit.
    atexit([] { unlink(rawname); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fake::reset();
    hex(data, size);
    srec(data, size);
    raw(data, size);
    // The writer's work does not hang on the bytes, and its checks are
    // costly under the fuzzer's comparison tracing: every 16th length is
    // enough.
    if (size % 16 == 0) write(data, size);
    return 0;
}
