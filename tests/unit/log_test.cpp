// SPDX-License-Identifier: GPL-2.0-or-later
// The log of a production run: one JSON line per chip, appended, with the
// file name escaped so that the line stays JSON whatever bytes it holds,
// and the serial put into the image big-endian.
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "fake.h"
#include "kelvor.h"
#include "support.h"

namespace {

// The line logchip appends for a chip of the command "cw" on file fn.
std::string line(const char *fn, const tmpdir &dir) {
    std::string path = dir.at("log.jsonl");
    opt.log = path.c_str();
    logopen();
    chiprec crec = {};
    crec.n = 2;
    crec.sgn[0] = 0x1E;
    crec.sgn[1] = 0x21;
    crec.sgn[2] = 0xFF;
    crec.when = 86400 + 3661;  // 1970-01-02 01:01:01
    crec.step[0] = "clear";
    crec.count[0] = 0;
    crec.step[1] = "write";
    crec.count[1] = 3;
    crec.nsteps = 2;
    crec.last = 1;
    crec.hashed = 1;
    for (int k = 0; k < 32; k++) crec.sha[k] = (unsigned char)k;
    crec.serial = 1;
    crec.ser = 4294967295ULL;
    logchip(crec, {"LPT1", "cw", fn, "AT89C2051", 3}, 1.25);
    opt.log = nullptr;
    return slurp(path);
}

// The keys of the first lines, in their order, then those added since: the
// step that failed and where the chip differs (none kept here), the
// version, the chip's name, the lock bits asked for, the fill and
// --skip-ff, the file's absolute name and its own SHA-256 (a file that is
// not there has neither), the serial's format, the run's id and the host.
TEST(Log, OneLineWithEveryField) {
    tmpdir dir;
    spit(dir.at("log.jsonl"), "{\"before\":1}\n");
    std::string l = line("fw.hex", dir);
    std::string head = "{\"before\":1}\n"
                       "{\"time\":\"1970-01-02T01:01:01Z\",\"chip\":2,\"port\":\"LPT1\",\"signature\":\"1E 21 FF\","
                       "\"command\":\"cw\",\"file\":\"fw.hex\","
                       "\"sha256\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\","
                       "\"serial\":4294967295,\"steps\":{\"clear\":{\"result\":\"passed\",\"count\":0},"
                       "\"write\":{\"result\":\"failed\",\"count\":3}},\"verdict\":\"failed\",\"seconds\":1.250";
    ASSERT_EQ(l.substr(0, head.size()), head);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string tail = l.substr(head.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tail, m,
                                 std::regex(",\"step\":\"write\",\"differences\":null,\"version\":\"[0-9]\\.[0-9]{2}\","
                                            "\"chip_name\":\"AT89C2051\",\"lock_bits\":\\[1,2\\],\"fill\":\"00\","
                                            "\"skip_ff\":false,\"path\":null,\"file_sha256\":null,\"serial_format\":\"be\","
                                            "\"run\":\"([0-9a-f]{32})\",\"host\":\"([^\"]*)\"\\}\n")))
        << tail;
    EXPECT_EQ(m[2].str(), host);
}

TEST(Log, FileNamesStayJson) {
    struct {
        const char *name, *json;
    } rows[] = {
        {"a\"b\\c.bin", "\"a\\\"b\\\\c.bin\""},
        {"tab\there\n.bin", "\"tab\\u0009here\\u000a.bin\""},
        {"pr\xC3\xBC" "fung-\xE2\x82\xAC-\xF0\x9F\x98\x80.hex", "\"pr\xC3\xBC" "fung-\xE2\x82\xAC-\xF0\x9F\x98\x80.hex\""},
        {"latin1-\xFC.bin", "\"latin1-\\u00fc.bin\""},
        {"cut-\xE2\x82", "\"cut-\\u00e2\\u0082\""},
        {"overlong-\xC0\xAF", "\"overlong-\\u00c0\\u00af\""},
        {"surrogate-\xED\xA0\x80", "\"surrogate-\\u00ed\\u00a0\\u0080\""},
    };
    for (auto &r : rows) {
        tmpdir dir;
        std::string l = line(r.name, dir);
        std::string want = std::string(",\"file\":") + r.json + ",";
        EXPECT_NE(l.find(want), std::string::npos) << r.name << "\n" << l;
    }
}

TEST(Log, SerialIntoTheImageBigEndian) {
    char img[16] = {};
    opt.serial = 1;
    opt.seraddr = 5;
    opt.serbytes = 3;
    putserial(img, 0xABCDEF);
    EXPECT_EQ(std::string(img + 4, 5), std::string("\0\xAB\xCD\xEF\0", 5));
    opt.serbytes = 1;
    putserial(img, 0x1234);
    EXPECT_EQ((unsigned char)img[5], 0x34);
    opt = {};
}

}  // namespace
