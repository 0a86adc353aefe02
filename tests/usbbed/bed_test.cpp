// SPDX-License-Identifier: GPL-2.0-or-later
// The USB test bed itself, through libftdi as a program uses it (ftdicall):
// the FT232H on the bus, its MPSSE engine, the cable to the box and what the
// bed says about a program that would stall a real chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using strings = std::vector<std::string>;

const strings env{"PATH=/usr/bin:/bin", "LC_ALL=C"};

// ftdicall DEVICE OPS under the bed with its options, in a folder of its own.
result call(const strings &options, const strings &ops) {
    tmpdir dir;
    dir.put("s.ini", "image = chip.bin\n");
    strings args = options;
    args.insert(args.end(), {dir.at("s.ini"), "--", FTDICALL_BIN});
    args.insert(args.end(), ops.begin(), ops.end());
    return spawn(USBBED_BIN, args, env, dir.path);
}

// Set-up of the engine as the link makes it: 1 MHz TCK, then the pins:
// ADBUS with STROBE (ADBUS4) high and AUTO FEED (ADBUS6) low, the box's idle
// state; ACBUS0-3 (D0-D3) as given, ACBUS4-7 inputs.
std::string pins(const std::string &data) { return "8A978D85861D0080105B82" + data + "0F"; }

TEST(UsbBed, EngineAndCable) {
    struct {
        const char *what;
        strings options, ops;
        std::string out, err;
    } rows[] = {
        {"the one FT232H, by libftdi's search", {}, {"list"}, "list 1\n001/002 FT1KELVOR\n", ""},
        {"two, the newer first as libusb lists them",
         {"--bridges=2"},
         {"list"},
         "list 2\n001/005 FT2KELVOR\n001/002 FT1KELVOR\n",
         ""},
        {"none", {"--bridges=0"}, {"list"}, "list 0\n", ""},
        {"a bogus command answers bad command and itself",
         {},
         {"i:0x0403:0x6014", "mpsse", "write", "AB", "read", "2"},
         "open 0\nmpsse 0\nwrite 0\nread FA AB\n",
         ""},
        // D0-D3 = 5 loop back onto SELECT (ACBUS4) high, PAPER END low, ACK
        // high, BUSY's pin low; ERROR (ADBUS5) is high at rest, and so are
        // DI and ADBUS7, which nothing drives.
        {"the box's loop-back and ready line through the cable",
         {},
         {"i:0x0403:0x6014", "mpsse", "write", pins("05") + "838187", "read", "2"},
         "open 0\nmpsse 0\nwrite 0\nread 55 B4\n",
         ""},
        {"D0-D3 = A", {}, {"i:0x0403:0x6014", "mpsse", "write", pins("0A") + "8387", "read", "1"},
         "open 0\nmpsse 0\nwrite 0\nread AA\n", ""},
        {"no box behind the second bridge: its lines float high",
         {"--bridges=2"},
         {"d:001/005", "mpsse", "write", pins("05") + "8387", "read", "1"},
         "open 0\nmpsse 0\nwrite 0\nread F5\n",
         ""},
        {"another program holds the interface", {"--busy"}, {"i:0x0403:0x6014"}, "", ""},
        {"a command the link has no use for",
         {},
         {"i:0x0403:0x6014", "mpsse", "write", "8B11", "read", "2"},
         "open 0\nmpsse 0\nwrite 0\nread FA 11\n",
         "usbbed: the program sent MPSSE command 11, which the bridge's link has no use for\n"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        result got = call(r.options, r.ops);
        if (r.out.empty()) {
            EXPECT_NE(got.out.find("open -5 "), std::string::npos) << got.out;
            continue;
        }
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, 0);
    }
}

// A program that sends more commands than the chip holds behind answers it
// never reads: a real FT232H stops taking bulk OUT there, and the bed says
// so at the end.
TEST(UsbBed, CommandsBehindUnreadAnswers) {
    std::string reads;
    for (int k = 0; k < 1200; k++) reads += "81";
    for (int k = 0; k < 600; k++) reads += "8E00";
    result got = call({}, {"i:0x0403:0x6014", "mpsse", "write", reads});
    EXPECT_EQ(got.out, "open 0\nmpsse 0\nwrite 0\n");
    EXPECT_EQ(got.err, "usbbed: more than the chip's 1 KB of commands wait behind answers the host does not read: a "
                       "real FT232H stops taking bulk OUT here\n");
}

}  // namespace
