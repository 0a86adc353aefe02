// SPDX-License-Identifier: GPL-2.0-or-later
// The Motorola S-record reader on small files, each against srec_cat's
// reading of it: what it stores, what it warns about, and for every defect
// the line and the reason it stops with; the S19 writer; the names that
// choose the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvor.h"
#include "rec.h"

namespace {

std::string seq(int n, int from) {
    std::string s;
    for (int k = 0; k < n; k++) s += char(from + k);
    return s;
}

// An S-record of type t at address a with an address of the type's width,
// its checksum as the format defines it, plus sumfix.
std::string srec(int t, long a, const std::string &data, int sumfix = 0) {
    const int w[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    int n = w[t] + (int)data.size() + 1, sum = n;
    std::string s = "S" + std::to_string(t) + hex2(n);
    for (int i = w[t] - 1; i >= 0; i--) {
        s += hex2((int)(a >> 8 * i));
        sum += (int)(a >> 8 * i) & 0xFF;
    }
    for (char c : data) {
        s += hex2((unsigned char)c);
        sum += (unsigned char)c;
    }
    return s + hex2(~sum + sumfix) + "\n";
}

struct result {
    int r = -2;
    std::string msg;
    std::vector<char> img;
    readnote rd;
};

result run(const std::string &file, int size = 2048, int fill = 0, bool span = false) {
    result o;
    FILE *f = tmpfile();
    fwrite(file.data(), 1, file.size(), f);
    rewind(f);
    o.img.assign(size, char(0xEE));
    char msg[128] = "";
    o.rd.span = span;
    o.r = srecread(o.img.data(), size, fill, f, msg, sizeof msg, &o.rd);
    o.msg = msg;
    fclose(f);
    return o;
}

const std::string s0 = "S0030000FC\n", s9 = "S9030000FC\n";

// What srec_cat makes of a file: whether it reads it, the line of its
// refusal, its image of 2048 bytes (gaps 00h), and what it warns about, as
// the kinds of readnote (noend: no end record), each with the line it
// names.
constexpr int noend = nsw;
struct verdict {
    bool reads = false;
    long long line = 0;
    std::string img;
    std::map<int, long long> warns;
    std::string said;
};

std::string slurp(const std::string &name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

verdict srec_cat(const std::string &file) {
    char dir[] = "/tmp/kelvor-srec-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string d = dir;
    std::ofstream(d + "/f.s19", std::ios::binary) << file;
    std::string cmd = "cd " + d + " && " SREC_CAT
                      " -disable-sequence-warnings f.s19 -motorola -fill 0x00 0 2048 -o f.bin -binary 2>err";
    verdict v;
    v.reads = system(cmd.c_str()) == 0;
    v.img = slurp(d + "/f.bin");
    v.said = slurp(d + "/err");
    static const std::pair<const char *, int> kinds[] = {
        {"warning: ignoring garbage lines", swgarbage},
        {"warning: no header record", swnohead},
        {"warning: redundant header record", swhead2},
        {"warning: address in header record ignored", swheadaddr},
        {"warning: empty data record ignored", swempty},
        {"warning: redundant 0x", swsame},
        {"warning: termination record should be last", swafter},
        {"warning: redundant termination record", swend2},
        {"warning: data in termination record ignored", swenddata},
        {"warning: file contains no data", swnodata},
        {"warning: no execution start address record", noend},
    };
    // "srec_cat: f.s19: LINE: TEXT"; a long text goes on in lines of its
    // own, indented.
    std::vector<std::string> said;
    std::istringstream in(v.said);
    for (std::string l; std::getline(in, l);)
        if (!said.empty() && l[0] == ' ')
            said.back() += l;
        else
            said.push_back(l);
    for (const std::string &l : said) {
        size_t p = l.find("f.s19: ");
        if (p == std::string::npos) continue;
        long long ln = atoll(l.c_str() + p + 7);
        std::string text = l.substr(l.find(": ", p + 7) + 2);
        bool known = false;
        for (auto &[t, k] : kinds)
            if (!text.compare(0, strlen(t), t)) {
                v.warns.emplace(k, ln);
                known = true;
            }
        if (!known && !text.compare(0, 8, "warning:")) v.warns.emplace(-1, ln);
        if (!known && text.compare(0, 8, "warning:")) v.line = ln;
    }
    system(("rm -rf " + d).c_str());
    return v;
}

// A record of one byte whose count byte was hit: one less, and the byte
// before the checksum chosen so that the shorter record's sum holds as
// well; the checksum is left after it.
std::string counthit() {
    int last = (0xFF - (4 + 0 + 0 + 0x12)) & 0xFF;
    std::string r = srec(1, 0, std::string("\x12") + char(last));
    r[3] = char(r[3] - 1);  // the count 05 becomes 04
    return r;
}

std::string crlf(const std::string &f) {
    std::string o;
    for (char x : f) o += x == '\n' ? std::string("\r\n") : std::string(1, x);
    return o;
}

// The files, what kelvor makes of each, and the verdict srec_cat must share:
// where srec_cat refuses a file kelvor refuses it, in the same line; where
// it reads one, kelvor's image is srec_cat's, and kelvor notes what srec_cat
// warns about, in the same line where kelvor names one. r: 1 ended by an
// end record, 0 without one, -1 refused for why. Data past the chip (past)
// is what kelvor refuses and srec_cat reads.
struct row {
    const char *what;
    std::string file;
    int r;
    const char *why = nullptr;
    bool past = false;
};

const row rows[] = {
    // What srec_cat reads.
    {"empty file", "", 0},
    {"end record alone", s9, 1},
    {"header, data, count, end", srec(0, 0, "HDR") + srec(1, 0x10, "\1\2\3") + srec(5, 1, "") + s9, 1},
    {"S2 and S8", srec(2, 0x7FE, "\x55\xAA") + srec(8, 0, ""), 1},
    {"S3 and S7", srec(3, 0x123, "\x99") + srec(7, 0, ""), 1},
    {"S1, S2 and S3 in one file", s0 + srec(1, 0, "\1") + srec(2, 1, "\2") + srec(3, 2, "\3") + s9, 1},
    {"a count record last: no end record", srec(1, 0, "\7") + srec(1, 1, "\10") + srec(5, 2, ""), 0},
    {"S6 count", srec(1, 0, "\7") + srec(6, 1, ""), 0},
    {"a count of 0 before the data", s0 + srec(5, 0, "") + srec(1, 0, "\7") + s9, 1},
    {"a count from the address and the data bytes", s0 + srec(1, 0, "\7") + srec(5, 0, "\1") + s9, 1},
    {"a count that counts a record without data", s0 + srec(1, 0, "") + srec(1, 0, "\7") + srec(5, 2, "") + s9, 1},
    {"no end record", srec(1, 0x7FF, "\x42"), 0},
    {"data after a count record", srec(1, 0, "\7") + srec(5, 1, "") + srec(1, 1, "\10"), 0},
    {"lower-case digits", "S104000055a6\n", 0},
    {"records in any order", srec(1, 0x400, "\1\2") + srec(1, 0, "\3") + srec(1, 0x402, "\4") + s9, 1},
    {"250 data bytes in an S3 record: a line of 514 characters", srec(3, 0x100, seq(250, 3)) + s9, 1},
    {"text after the end record: a line that is no record", srec(1, 1, "\x77") + s9 + "not a record\n", 1},
    {"a Ctrl-Z begins a line that is no record", srec(1, 1, "\x77") + "\x1A" + "junk\n", 0},
    {"a line of Intel HEX among the records", s0 + ":0100000055AA\n" + srec(1, 0, "\1") + s9, 1},
    {"a record after a tab: no record", s0 + "\t" + srec(1, 0, "\1") + s9, 1},
    {"last line without line feed", "S104000055A6", 0},
    {"blank lines", s0 + "\n" + srec(1, 0, "\1") + "\n\n" + s9, 1},
    {"a carriage return alone on a line", s0 + "\r\n" + srec(1, 0, "\1") + s9, 1},
    {"a carriage return at the start of a line: no record", s0 + "\r" + srec(1, 0, "\1") + s9, 1},
    {"the same byte twice", s0 + srec(1, 0, "\1\2") + srec(1, 1, "\2\3") + s9, 1},
    {"data after the end record, loaded", s0 + srec(1, 0, "\1") + s9 + srec(1, 1, "\2"), 0},
    {"data after the end record, and another end", s0 + srec(1, 0, "\1") + s9 + srec(1, 1, "\2") + s9, 1},
    {"a count after the end record", s0 + srec(1, 0, "\1") + s9 + srec(5, 1, ""), 0},
    {"a header after the end record", s0 + srec(1, 0, "\1") + s9 + s0, 0},
    {"two end records", s0 + srec(1, 0, "\1") + s9 + s9, 1},
    {"a header after the first record", srec(1, 0, "\1") + s0 + s9, 1},
    {"two headers", s0 + s0 + srec(1, 0, "\1") + s9, 1},
    {"a header with an address", srec(0, 5, "HDR") + srec(1, 0, "\1") + s9, 1},
    {"a header without an address", "S001FE\n" + srec(1, 0, "\1") + s9, 1},
    {"a data record without data", s0 + srec(1, 0, "") + srec(1, 0, "\1") + s9, 1},
    {"an end record with data", s0 + srec(1, 0, "\1") + srec(9, 0, "\1"), 1},
    {"an end record with a start address", s0 + srec(1, 0, "\1") + srec(9, 0x100, ""), 1},
    {"a header alone", s0, 0},
    {"a line that is no record and a header", "zz\n" + s0, 0},
    // What srec_cat refuses.
    {"checksum off", srec(1, 0, "\1") + srec(1, 1, "\2", 1), -1, "bad check sum"},
    {"header's checksum off", srec(0, 0, "HDR", 1), -1, "bad check sum"},
    {"end record's checksum off", srec(1, 0, "\1") + "S9030000FD\n", -1, "bad check sum"},
    {"a count byte hit: the checksum after the shorter record", s0 + counthit() + s9, -1,
     "characters after the checksum"},
    {"hex digits after the checksum", s0 + "S104000055A600\n" + s9, -1, "characters after the checksum"},
    {"a blank after the checksum", s0 + "S104000055A6 \n" + s9, -1, "characters after the checksum"},
    {"text after the checksum", s0 + "S104000055A6 ; reset\n" + s9, -1, "characters after the checksum"},
    {"two records in one line", s0 + "S104000055A6S104000155A5\n" + s9, -1, "characters after the checksum"},
    {"CR CR LF", s0 + "S104000055A6\r\r\n" + s9, -1, "characters after the checksum"},
    {"carriage returns alone", "S0030000FC\rS104000055A6\rS9030000FC\r", -1, "characters after the checksum"},
    {"a carriage return inside a record", s0 + "S1040\r00055A6\n" + s9, -1, "bad record format"},
    {"a Ctrl-Z inside a record", s0 + "S10400\x1A" "0055A6\n" + s9, -1, "bad record format"},
    {"two records give one address different bytes", s0 + srec(1, 0, "\1\2") + srec(1, 1, "\3") + s9, -1,
     "a second, different byte for address 0001h"},
    {"the same byte, then another", s0 + srec(1, 5, "\1") + srec(1, 5, "\1") + srec(1, 5, "\2") + s9, -1,
     "a second, different byte for address 0005h"},
    {"count that differs", srec(1, 0, "\1") + srec(5, 2, ""), -1, "bad record count"},
    {"count record with data", srec(5, 0, "\1"), -1, "bad record count"},
    {"a count of five bytes: the first four count", s0 + srec(1, 0, "\1") + srec(5, 0, std::string("\0\0\1", 3)) + s9,
     -1, "bad record count"},
    {"a count after data after the end record", s0 + srec(1, 0, "\1") + s9 + srec(1, 1, "\2") + srec(5, 1, ""), -1,
     "bad record count"},
    {"S4", srec(4, 0, "\1"), -1, "unknown record type"},
    {"SA", s0 + "SA030000FC\n", -1, "unknown record type"},
    {"S4 too short for an address", s0 + "S401FE\n", -1, "bad record format"},
    {"S7 too short for its address", s0 + srec(1, 0, "\1") + "S704000000FB\n", -1, "bad record format"},
    {"Intel HEX", ":0100000055AA\n", -1, "no S-record in the file"},
    {"leading space", " " + s9, -1, "no S-record in the file"},
    {"lines that are no records and blank lines", "\nzz\n\n", -1, "no S-record in the file"},
    {"S alone", "S\n", -1, "bad record format"},
    {"S at the end of the file", s0 + "S", -1, "bad record format"},
    {"the file ends inside a record", s0 + "S10400", -1, "bad record format"},
    {"type not a digit", "SX030000FC\n", -1, "bad record format"},
    {"count too small for the data", "S1020000FD\n", -1, "bad check sum"},
    {"count too small for the address", "S101FE\n", -1, "bad record format"},
    {"count larger than the line", "S1050000AAFF\n", -1, "bad record format"},
    {"digit not hex", "S1040000G5A6\n", -1, "bad record format"},
    {"a count of 00", s0 + "S100FF\n", -1, "bad record format"},
    {"a line longer than any record", "S1" + std::string(600, '0') + "\n", -1, "bad record format"},
    // Past the chip: srec_cat reads it, kelvor cannot program it.
    {"S1 past the chip", srec(1, 0x7FF, "\1\2"), -1, "address is out of range", true},
    {"S3 far past the chip", srec(3, 0x10000000, "\1"), -1, "address is out of range", true},
    {"S2 at 0800", srec(2, 0x800, "\1"), -1, "address is out of range", true},
};

// Each file, and the same with CR LF line ends, through both readers.
TEST(Srec, AsSrecCatReadsThem) {
    for (auto &c : rows) {
        for (bool cr : {false, true}) {
            std::string file = cr ? crlf(c.file) : c.file;
            SCOPED_TRACE(std::string(c.what) + (cr ? ", CR LF" : ""));
            result k = run(file);
            verdict v = srec_cat(file);
            SCOPED_TRACE("srec_cat: " + v.said);
            if (!cr) {
                EXPECT_EQ(k.r, c.r) << k.msg;
                if (c.why) {
                    EXPECT_EQ(k.msg.substr(k.msg.find(": ") + 2), std::string(c.why) + ".");
                }
            }
            if (c.past) {
                EXPECT_TRUE(v.reads);
                EXPECT_EQ(k.r, -1);
                continue;
            }
            EXPECT_EQ(k.r >= 0, v.reads) << k.msg;
            if (k.r < 0) {
                long long line = atoll(k.msg.c_str() + strlen("Decoding S-record file error in line "));
                // srec_cat names the end of the file for one without a record.
                if (!strstr(k.msg.c_str(), "no S-record")) {
                    EXPECT_EQ(line, v.line) << k.msg;
                }
                continue;
            }
            EXPECT_EQ(std::string(k.img.begin(), k.img.end()), v.img);
            std::map<int, long long> mine;
            for (int w = 0; w < nsw; w++)
                if (k.rd.srecw[w]) mine[w] = k.rd.srecw[w];
            if (k.r == 0) mine[noend] = 0;
            EXPECT_EQ(v.warns.count(-1), 0u);
            for (auto &[w, ln] : v.warns) {
                EXPECT_TRUE(mine.count(w)) << "kelvor does not warn where srec_cat does: kind " << w;
                bool lined = w != swnohead && w != swnodata && w != noend;
                if (mine.count(w) && lined) {
                    EXPECT_EQ(mine[w], ln) << "kind " << w;
                }
            }
            for (auto &[w, ln] : mine)
                EXPECT_TRUE(v.warns.count(w)) << "kelvor warns where srec_cat does not: kind " << w;
        }
    }
}

// Data past the chip, with span: noted (its lowest address, the end of the
// highest), not refused; what lies inside is stored.
TEST(Srec, SpanNotesDataPastTheChip) {
    result r = run(srec(1, 0x7FE, "\1\2\3") + srec(2, 0x900, "\4") + srec(1, 0x10, "\5") + s9, 2048, 0, true);
    EXPECT_EQ(r.r, 1) << r.msg;
    EXPECT_EQ(r.rd.past, 0x800);
    EXPECT_EQ(r.rd.end, 0x901);
    EXPECT_EQ(r.img[0x7FE], 1);
    EXPECT_EQ(r.img[0x7FF], 2);
    EXPECT_EQ(r.img[0x10], 5);
    result in = run(srec(1, 0x7FF, "\1") + s9, 2048, 0, true);
    EXPECT_EQ(in.rd.past, -1);
    EXPECT_EQ(in.rd.end, 0x800);
}

// The range is the chip's: 4096 bytes of an AT89C4051 take what 2048 refuse.
TEST(Srec, RangeFollowsTheBufferSize) {
    EXPECT_EQ(run(srec(1, 0xFFF, "\1"), 4096).r, 0);
    EXPECT_EQ(run(srec(1, 0x400, "\1"), 1024).r, -1);
}

// The gaps take the fill byte.
TEST(Srec, Fill) {
    result r = run(srec(1, 1, "\x42"), 2048, 0xFF);
    std::vector<char> want(2048, char(0xFF));
    want[1] = 0x42;
    EXPECT_EQ(r.img, want);
}

// S19 of an image read back gives the image; the text is the format's.
TEST(Srec, WriteReadsBack) {
    for (int size : {1024, 2048, 4096}) {
        std::vector<char> img(size);
        for (int i = 0; i < size; i++) img[i] = char(i * 13 + 5);
        std::string text(43 * ((size + 15) / 16) + 22, '\0');
        text.resize(srecwrite(text.data(), img.data(), size));
        EXPECT_EQ(text.substr(0, 11), "S0030000FC\n");
        EXPECT_EQ(text.substr(11, 43), srec(1, 0, std::string(img.begin(), img.begin() + 16)));
        EXPECT_EQ(text.substr(text.size() - 11), s9);
        EXPECT_EQ(text.size(), 43u * size / 16 + 22);
        result r = run(text, size);
        EXPECT_EQ(r.r, 1);
        EXPECT_EQ(r.img, img);
    }
}

TEST(Srec, Names) {
    for (const char *n : {"a.srec", "a.s19", "a.S28", "x/a.s37", "A.MOT", "a.hex.s19"}) EXPECT_TRUE(issrec(n)) << n;
    for (const char *n : {"a.s19.bin", "a.s1", "srec", "a.mott", "a.hex", "s19"}) EXPECT_FALSE(issrec(n)) << n;
}

// Every cut and every one-character change of a small file ends in a return;
// under the address sanitizer no input leads the reader outside its buffers.
TEST(Srec, DamagedFilesReturn) {
    const std::string base = srec(0, 0, "h") + srec(3, 0x7F0, seq(16, 0xF0)) + srec(5, 1, "") + s9;
    const std::string subst = std::string("S0Ff9G \n\r\x1A\xFF", 12) + '\0';
    for (size_t k = 0; k <= base.size(); k++) {
        std::vector<std::string> files{base.substr(0, k)};
        for (char c : subst)
            if (k < base.size()) files.push_back(base.substr(0, k) + c + base.substr(k + 1));
        for (auto &f : files) {
            result r = run(f);
            EXPECT_GE(r.r, -1);
        }
    }
}

}  // namespace
