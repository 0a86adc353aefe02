// SPDX-License-Identifier: GPL-2.0-or-later
// The Motorola S-record reader on small files: what it stores, and for every
// defect the line and the reason it stops with; the S19 writer; the names
// that choose the format.
#include <gtest/gtest.h>

#include <cstdio>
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
};

result run(const std::string &file, int size = 2048, int fill = 0) {
    result o;
    FILE *f = tmpfile();
    fwrite(file.data(), 1, file.size(), f);
    rewind(f);
    o.img.assign(size, char(0xEE));
    char msg[128] = "";
    o.r = srecread(o.img.data(), size, fill, f, msg, sizeof msg);
    o.msg = msg;
    fclose(f);
    return o;
}

const std::string s9 = "S9030000FC\n";

struct good {
    const char *what;
    std::string file;
    int r;  // 1: ended by an end or count record, 0: without
    std::vector<std::pair<int, std::string>> bytes;
};

const good goods[] = {
    {"empty file", "", 0, {}},
    {"end record alone", s9, 1, {}},
    {"header, data, count, end", srec(0, 0, "HDR") + srec(1, 0x10, "\1\2\3") + srec(5, 1, "") + s9, 1,
     {{0x10, "\1\2\3"}}},
    {"S2 and S8", srec(2, 0x7FE, "\x55\xAA") + srec(8, 0, ""), 1, {{0x7FE, "\x55\xAA"}}},
    {"S3 and S7", srec(3, 0x123, "\x99") + srec(7, 0, ""), 1, {{0x123, "\x99"}}},
    {"a count record ends a file well", srec(1, 0, "\7") + srec(1, 1, "\10") + srec(5, 2, ""), 1,
     {{0, "\7\10"}}},
    {"S6 count", srec(1, 0, "\7") + srec(6, 1, ""), 1, {{0, "\7"}}},
    {"no end record", srec(1, 0x7FF, "\x42"), 0, {{0x7FF, "\x42"}}},
    {"data after a count record", srec(1, 0, "\7") + srec(5, 1, "") + srec(1, 1, "\10"), 0, {{0, "\7\10"}}},
    {"lower-case digits", "S104000055a6\n", 0, {{0, "\x55"}}},
    {"records in any order, the later one wins",
     srec(1, 0x400, "\1\2") + srec(1, 0, "\3") + srec(1, 0x401, "\4") + s9, 1, {{0, "\3"}, {0x400, "\1\4"}}},
    {"250 data bytes in an S3 record: a line of 514 characters", srec(3, 0x100, seq(250, 3)) + s9, 1,
     {{0x100, seq(250, 3)}}},
    {"nothing after the end record is read", srec(1, 1, "\x77") + s9 + "not a record\n", 1, {{1, "\x77"}}},
    {"Ctrl-Z ends the file", srec(1, 1, "\x77") + "\x1A" + "junk\n", 0, {{1, "\x77"}}},
    {"last line without line feed", "S104000055A6", 0, {{0, "\x55"}}},
};

struct bad {
    const char *what;
    std::string file;
    int line;
    const char *why;
};

const bad bads[] = {
    {"checksum off", srec(1, 0, "\1") + srec(1, 1, "\2", 1), 2, "bad check sum"},
    {"header's checksum off", srec(0, 0, "HDR", 1), 1, "bad check sum"},
    {"end record's checksum off", srec(1, 0, "\1") + "S9030000FD\n", 2, "bad check sum"},
    {"S1 past the chip", srec(1, 0x7FF, "\1\2"), 1, "address is out of range"},
    {"S3 far past the chip", srec(3, 0x10000000, "\1"), 1, "address is out of range"},
    {"S2 at 0800", srec(2, 0x800, "\1"), 1, "address is out of range"},
    {"count that differs", srec(1, 0, "\1") + srec(5, 2, ""), 2, "bad record count"},
    {"S4", srec(4, 0, "\1"), 1, "unknown record type"},
    {"blank line", srec(1, 0, "\1") + "\n" + s9, 2, "'S' not found"},
    {"Intel HEX", ":0100000055AA\n", 1, "'S' not found"},
    {"leading space", " " + s9, 1, "'S' not found"},
    {"S alone", "S\n", 1, "bad record format"},
    {"type not a digit", "SX030000FC\n", 1, "bad record format"},
    {"count too small for the address", "S1020000FD\n", 1, "bad record format"},
    {"count larger than the line", "S1050000AAFF\n", 1, "bad record format"},
    {"digit not hex", "S1040000G5A6\n", 1, "bad record format"},
    {"count record with data", srec(5, 0, "\1"), 1, "bad record format"},
    {"a line longer than any record", "S1" + std::string(600, '0') + "\n", 1, "bad record format"},
};

TEST(Srec, GoodFiles) {
    for (auto &c : goods) {
        SCOPED_TRACE(c.what);
        for (const std::string &f : {c.file, [&] {
                                         std::string o;
                                         for (char x : c.file) o += x == '\n' ? std::string("\r\n") : std::string(1, x);
                                         return o;
                                     }()}) {
            result r = run(f);
            EXPECT_EQ(r.r, c.r) << r.msg;
            std::vector<char> want(2048, 0);
            for (auto &[a, s] : c.bytes)
                for (size_t k = 0; k < s.size(); k++) want[a + k] = s[k];
            EXPECT_EQ(r.img, want);
        }
    }
}

TEST(Srec, Defects) {
    for (auto &c : bads) {
        SCOPED_TRACE(c.what);
        result r = run(c.file);
        EXPECT_EQ(r.r, -1);
        EXPECT_EQ(r.msg, "Decoding S-record file error in line " + std::to_string(c.line) + ": " + c.why + ".");
    }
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
