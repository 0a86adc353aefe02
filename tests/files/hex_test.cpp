// SPDX-License-Identifier: GPL-2.0-or-later
// The Intel HEX reader on small files: what it stores, and for every defect
// the line and the reason it stops with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fake.h"
#include "kelvor.h"
#include "rec.h"

namespace {

using namespace std::string_literals;

std::string seq(int n, int from) {
    std::string s;
    for (int k = 0; k < n; k++) s += char(from + k);
    return s;
}

// The same file with other line ends: CR LF, or CR alone.
std::string crlf(const std::string &s) {
    std::string o;
    for (char c : s) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return o;
}

std::string cr(std::string s) {
    for (char &c : s)
        if (c == '\n') c = '\r';
    return s;
}

struct result {
    int status = -1;  // -1: returned
    std::string out;
    std::vector<char> img;
};

// Runs the reader on a file of the given bytes, over a buffer of dsize bytes
// of EEh.
result run(const std::string &file, int dsize = 2048) {
    fake::reset();
    result r;
    FILE *f = tmpfile();
    fwrite(file.data(), 1, file.size(), f);
    rewind(f);
    r.img.assign(dsize, char(0xEE));
    testing::internal::CaptureStdout();
    try {
        freadhex(r.img.data(), dsize, 0, f);
    } catch (const exited &e) {
        r.status = e.status;
    }
    r.out = testing::internal::GetCapturedStdout();
    fclose(f);
    return r;
}

std::string message(int line, const char *why) {
    return "Decoding Intel HEX file error in line " + std::to_string(line) + ": " + why + ".\n";
}

// A file that loads, and the bytes it puts where; every other byte is 00h.
struct good {
    const char *what;
    std::string file;
    std::vector<std::pair<int, std::string>> bytes;
};

// A file that stops the run, with its line and reason.
struct bad {
    const char *what;
    std::string file;
    int line;
    const char *why;
};

const std::string end = ":00000001FF\n";
const std::string r121 = rec(0x100, 0, seq(121, 7));  // 253 characters and the line feed

const good goods[] = {
    {"end record alone", end, {}},
    {"end record in lower case", ":00000001ff\n", {}},
    {"empty file", "", {}},
    {"one byte, checksum AA", ":0100000055AA\n" + end, {{0, "\x55"}}},
    {"as srec_cat writes it", ":020000040000FA\n:1007F000000102030405060708090A0B0C0D0E0F81\n" + end,
     {{0x7F0, seq(16, 0)}}},
    {"last address, no end record", ":0107FF0055A4\n", {{0x7FF, "U"}}},
    {"count 0 at 0800 stores nothing", rec(0x800, 0, "") + end, {}},
    {"lower-case digits", ":0100000055aa\n", {{0, "\x55"}}},
    {"records in any order", rec(0x400, 0, "\1\2") + rec(0, 0, "\3") + end, {{0, "\3"}, {0x400, "\1\2"}}},
    {"the later record wins", rec(0x10, 0, "\x11\x22") + rec(0x11, 0, "\x33") + end, {{0x10, "\x11\x33"}}},
    {"16, 32 and 121 data bytes", rec(0, 0, seq(16, 1)) + rec(0x20, 0, seq(32, 0x80)) + r121 + end,
     {{0, seq(16, 1)}, {0x20, seq(32, 0x80)}, {0x100, seq(121, 7)}}},
    {"text after the checksum", ":0100000055AA and more\n", {{0, "\x55"}}},
    {"last line without line feed", ":0100000055AA", {{0, "\x55"}}},
    {"nothing after the end record is read", rec(1, 0, "\x77") + end + "not a record\n" + rec(2, 0, "\x66"),
     {{1, "\x77"}}},
    {"Ctrl-Z ends the file", rec(1, 0, "\x77") + "\x1A" + "not a record\n", {{1, "\x77"}}},
    {"Ctrl-Z inside a line", ":0100000055AA\x1A" + std::string("xx\n"), {{0, "\x55"}}},
    {"a carriage return at the end of the file", ":0100000055AA\r", {{0, "\x55"}}},
    {"a carriage return before Ctrl-Z", ":0100000055AA\r\x1A:0100000066\r", {{0, "\x55"}}},
    {"extended linear and segment bases of zero", rec(0, 4, "\0\0"s) + rec(0, 2, "\0\0"s) + rec(5, 0, "\x5A") + end,
     {{5, "\x5A"}}},
    {"segment base 0001 adds 10h", rec(0, 2, "\0\1"s) + rec(5, 0, "\x5A") + end, {{0x15, "\x5A"}}},
    {"a base of zero again after another", rec(0, 4, "\0\1"s) + rec(0, 4, "\0\0"s) + rec(5, 0, "\x5A"),
     {{5, "\x5A"}}},
    {"start addresses are passed over", ":0400000300000000F9\n:04000005000000CD2A\n" + end, {}},
    {"CR CR LF is one line end", ":0100000055AA\r\r\n" + end, {{0, "\x55"}}},
    {"LF CR is one line end", ":0100000055AA\n\r" + end, {{0, "\x55"}}},
    {"a carriage return inside a record is dropped", ":01000\r00055AA\n" + end, {{0, "\x55"}}},
};

const bad bads[] = {
    {"end record FE", rec(0, 0, "\1") + ":00000001FE\n", 2, "bad ending check sum"},
    {"checksum AB", ":0100000055AB\n", 1, "bad check sum"},
    {"checksum off in line 7", rec(0, 0, "a") + rec(1, 0, "b") + rec(2, 0, "c") + rec(3, 0, "d") + rec(4, 0, "e") +
                                   rec(5, 0, "f") + rec(6, 0, "g", 1),
     7, "bad check sum"},
    {"checksum off by 80h", rec(0x10, 0, "\x99\x01", 0x80), 1, "bad check sum"},
    {"07FF with count 2", rec(0x7FF, 0, "\1\2"), 1, "addres is out of range"},
    {"0800 with count 1", rec(0x800, 0, "\1"), 1, "addres is out of range"},
    {"8000 with count 0", rec(0x8000, 0, ""), 1, "addres is out of range"},
    {"FFFF with count 1", rec(0xFFFF, 0, "\1"), 1, "addres is out of range"},
    {"out of range before checksum", rec(0x800, 0, "\1", 1), 1, "addres is out of range"},
    {"range before the line's length", ":FFFF0000\n", 1, "addres is out of range"},
    {"blank first line", "\n" + end, 1, "':' not found"},
    {"leading space", " " + end, 1, "':' not found"},
    {"text line after records", rec(0, 0, "\1") + "hello\n", 2, "':' not found"},
    {"blank line at the end", rec(0, 0, "\1") + "\n", 2, "':' not found"},
    {"NUL first", std::string("\0:00000001FF\n", 13), 1, "':' not found"},
    // 254 characters: the line feed comes as a piece of its own.
    {"254 characters", r121.substr(0, 253) + "X\n", 2, "':' not found"},
    {"255 characters", r121.substr(0, 253) + "XY\n", 2, "':' not found"},
    // 122 data bytes need 255 characters: the first piece ends early.
    {"122 data bytes", rec(0, 0, seq(122, 0)), 1, "bad record format"},
    {"base 0001 linear", rec(0, 4, "\0\1"s) + rec(0, 0, "\1"), 2, "addres is out of range"},
    {"highest base, highest address", rec(0, 4, "\xFF\xFF") + rec(0xFFFF, 0, "\1"), 2, "addres is out of range"},
    {"segment base past the image", rec(0, 2, "\0\x80"s) + rec(0, 0, "\1"), 2, "addres is out of range"},
    {"linear base with bad checksum", rec(0, 4, "\0\0"s, 1), 1, "bad check sum"},
    {"start address with bad checksum", ":0400000300000000F8\n", 1, "bad check sum"},
    {"type 06", rec(0, 6, ""), 1, "unknown record type"},
    {"type FF", rec(0, 0xFF, "\1"), 1, "unknown record type"},
};

// Lines that begin with ':' but are no record.
const bad malformed[] = {
    {"colon alone", ":\n", 1, nullptr},
    {"header cut short", ":0100000\n", 1, nullptr},
    {"end record without checksum", ":00000001\n", 1, nullptr},
    {"end record with one digit", ":00000001F\n", 1, nullptr},
    {"count not hex", ":G100000055AA\n", 1, nullptr},
    {"count with a sign", ":+100000055AA\n", 1, nullptr},
    {"address with a blank", ":01 000000055AA\n", 1, nullptr},
    {"address as 0x", ":010x000055AA\n", 1, nullptr},
    {"type not hex", ":010000x055AA\n", 1, nullptr},
    {"data byte not hex", ":01000000G5AA\n", 1, nullptr},
    {"data byte with a blank", ":01000000 5AA\n", 1, nullptr},
    {"checksum missing", ":0100000055\n", 1, nullptr},
    {"checksum of one digit", ":0100000055A\n", 1, nullptr},
    {"count larger than the data", ":0200000055AA\n", 1, nullptr},
    {"checksum missing after a good line", ":0100000055AA\n:0100000055\n", 2, nullptr},
    {"NUL in the data", std::string(":01000000\0" "5AA\n", 14), 1, nullptr},
    {"linear base with count 1", rec(0, 4, "\0"s), 1, nullptr},
    {"segment base with count 0", rec(0, 2, ""), 1, nullptr},
};

void expectgood(const good &c, const result &r) {
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(r.out, "");
    std::vector<char> want(2048, 0);
    for (auto &[a, s] : c.bytes)
        for (size_t k = 0; k < s.size(); k++) want[a + k] = s[k];
    EXPECT_EQ(r.img, want);
}

void expectbad(const bad &c, const char *why, const result &r) {
    EXPECT_EQ(r.status, 15);
    EXPECT_NE(r.out.find(message(c.line, why)), std::string::npos) << r.out;
}

TEST(Hex, GoodFiles) {
    for (auto &c : goods) {
        SCOPED_TRACE(c.what);
        expectgood(c, run(c.file));
    }
}

TEST(Hex, GoodFilesWithCrLf) {
    for (auto &c : goods) {
        SCOPED_TRACE(c.what);
        expectgood(c, run(crlf(c.file)));
    }
}

// Carriage returns alone end lines as line feeds do: the same images, and
// the same line numbers in the messages.
TEST(Hex, GoodFilesWithCr) {
    for (auto &c : goods) {
        SCOPED_TRACE(c.what);
        expectgood(c, run(cr(c.file)));
    }
}

// LF, CR and CR LF in one file: three lines, then the fourth.
TEST(Hex, MixedLineEnds) {
    const std::string mix = ":0100000055AA\r" + rec(1, 0, "\x66") + crlf(rec(2, 0, "\x77"));
    expectgood({"", "", {{0, "\x55\x66\x77"}}}, run(mix + end));
    expectbad({"", "", 4, ""}, "bad check sum", run(mix + rec(3, 0, "\x88", 1)));
}

// Runs of carriage returns in files whose line ends are not all of one kind,
// as the other tables make them.
TEST(Hex, CarriageReturnRuns) {
    const good crgoods[] = {
        {"CR CR LF throughout", ":0100000055AA\r\r\n:00000001FF\r\r\n", {{0, "\x55"}}},
        {"CR CR alone throughout", ":0100000055AA\r\r" + rec(1, 0, "\x66") + "\r\r:00000001FF\r\r",
         {{0, "\x55\x66"}}},
        {"two inside a record, before its checksum", ":0100000055\r\rAA\n" + end, {{0, "\x55"}}},
        {"inside the header", ":01\r000000\r55AA\r" + end, {{0, "\x55"}}},
        {"CR LF CR", ":0100000055AA\r\n\r" + end, {{0, "\x55"}}},
        {"at the start of the file", "\r\r" + end, {}},
        {"an empty line of CRs alone", ":0100000055AA\r\r\r" + end, {{0, "\x55"}}},
    };
    for (auto &c : crgoods) {
        SCOPED_TRACE(c.what);
        expectgood(c, run(c.file));
    }
    const bad crbads[] = {
        {"LF CR LF holds an empty line", ":0100000055AA\n\r\n" + end, 2, "':' not found"},
        {"CR CR LF LF holds an empty line", ":0100000055AA\r\r\n\n" + end, 2, "':' not found"},
        {"text after a CR is a line of its own", ":0100000055AA\rjunk\n" + end, 2, "':' not found"},
        {"so is a blank after a CR", ":0100000055AA\r " + end, 2, "':' not found"},
        {"the line after a CR alone is counted", ":0100000055AA\r\r" + rec(1, 0, "\x66", 1), 2, "bad check sum"},
    };
    for (auto &c : crbads) {
        SCOPED_TRACE(c.what);
        expectbad(c, c.why, run(c.file));
    }
}

// With carriage returns alone, an empty line is a run of them: one line end,
// and no line (CarriageReturnRuns).
bool emptyline(const std::string &s) { return s[0] == '\n' || s.find("\n\n") != std::string::npos; }

TEST(Hex, Defects) {
    for (auto &c : bads) {
        SCOPED_TRACE(c.what);
        expectbad(c, c.why, run(c.file));
        expectbad(c, c.why, run(crlf(c.file)));
        if (!emptyline(c.file)) expectbad(c, c.why, run(cr(c.file)));
    }
}

TEST(Hex, MalformedLines) {
    for (auto &c : malformed) {
        SCOPED_TRACE(c.what);
        expectbad(c, "bad record format", run(c.file));
        expectbad(c, "bad record format", run(crlf(c.file)));
        expectbad(c, "bad record format", run(cr(c.file)));
    }
}

TEST(Hex, RangeFollowsTheBufferSize) {
    result r = run(rec(0xF, 0, "\x42"), 16);
    EXPECT_EQ(r.status, -1);
    std::vector<char> want(16, 0);
    want[15] = 0x42;
    EXPECT_EQ(r.img, want);
    expectbad({"", "", 1, ""}, "addres is out of range", run(rec(0x10, 0, "\x42"), 16));
}

// Data past the image, with span: noted (its lowest address, the end of
// the highest, an extended address counted), not refused; the bytes inside
// are stored, and a later defect still stops the reading.
TEST(Hex, SpanNotesDataPastTheChip) {
    struct {
        const char *what;
        std::string file;
        int r;
        long long past, end;
        int last;  // the byte at 7FFh
    } t[] = {
        {"inside", rec(0x7FF, 0, "\1") + ":00000001FF\n", 1, -1, 0x800, 1},
        {"across the end", rec(0x7FE, 0, "\1\2\3") + rec(0x10, 0, "\5") + ":00000001FF\n", 1, 0x800, 0x801, 2},
        {"far past, then across", rec(0x900, 0, "\4") + rec(0x7FF, 0, "\1\2") + ":00000001FF\n", 1, 0x800, 0x901, 1},
        {"past by an extended address", rec(0, 4, "\0\1"s) + rec(0x10, 0, "\4"), 0, 0x10010, 0x10011, 0},
        {"a defect after it", rec(0x900, 0, "\4") + rec(0, 0, "\1", 1), -1, 0x900, 0x901, 0},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        FILE *f = tmpfile();
        fwrite(c.file.data(), 1, c.file.size(), f);
        rewind(f);
        std::vector<char> img(2048, char(0xEE));
        char msg[128];
        readnote rn;
        rn.span = true;
        EXPECT_EQ(hexread(img.data(), 2048, 0, f, msg, sizeof msg, &rn), c.r);
        fclose(f);
        EXPECT_EQ(rn.past, c.past);
        EXPECT_EQ(rn.end, c.end);
        if (c.r >= 0) {
            EXPECT_EQ(img[0x7FF], c.last);
        }
    }
}

}  // namespace

namespace {

// Every cut and every one-character change of a small file ends in a return
// or a fatal exit; built with the address sanitizer this also shows that no
// input leads the reader outside its buffers.
TEST(Hex, DamagedFilesReturnOrStop) {
    const std::string base = rec(0x7F0, 0, seq(16, 0xF0)) + rec(0, 4, "\0\0"s) + ":00000001FF\n";
    const std::string subst = std::string(":0Ff9G \n\r\x1A\xFF", 12) + '\0';
    for (size_t k = 0; k <= base.size(); k++) {
        std::vector<std::string> files{base.substr(0, k)};
        for (char c : subst)
            if (k < base.size()) files.push_back(base.substr(0, k) + c + base.substr(k + 1));
        for (auto &f : files) {
            result r = run(f, 2048);
            EXPECT_TRUE(r.status == -1 || r.status == 15) << r.status;
        }
    }
}

}  // namespace
