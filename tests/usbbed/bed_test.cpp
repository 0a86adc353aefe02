// SPDX-License-Identifier: GPL-2.0-or-later
// The USB test bed itself, through libftdi as a program uses it (ftdicall):
// the FT232H on the bus, its MPSSE engine, the cable to the box and what the
// bed says about a program that would stall a real chip.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using strings = std::vector<std::string>;

const strings env{"PATH=/usr/bin:/bin", "LC_ALL=C"};

// ftdicall DEVICE OPS under the bed with its options and scenario, in a
// folder of its own.
result call(const strings &options, const strings &ops, const std::string &scenario = "image = chip.bin\n") {
    tmpdir dir;
    dir.put("s.ini", scenario);
    strings args = options;
    args.insert(args.end(), {dir.at("s.ini"), "--", FTDICALL_BIN});
    args.insert(args.end(), ops.begin(), ops.end());
    return spawn(USBBED_BIN, args, env, dir.path);
}

// Set-up of the engine as the link makes it: 1 MHz TCK, then the pins:
// ADBUS with STROBE (ADBUS4) high and AUTO FEED (ADBUS6) low, the box's idle
// state; ACBUS0-3 (D0-D3) as given, ACBUS4-7 inputs.
std::string pins(const std::string &data) { return "8A978D85861D0080105B82" + data + "0F"; }

// A scenario of two boxes, on LPT1 and LPT2.
const std::string twoboxes = "ports = 378 278 0 0\nimage = chip1.bin\n[LPT2]\nimage = chip2.bin\n";

TEST(UsbBed, EngineAndCable) {
    struct {
        const char *what;
        strings options, ops;
        std::string out, err;
        std::string scenario = "image = chip.bin\n";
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
        {"two boxes: the second bridge, by its serial number, has its own",
         {"--bridges=2"},
         {"s:0x0403:0x6014:FT2KELVOR", "mpsse", "write", pins("05") + "838187", "read", "2"},
         "open 0\nmpsse 0\nwrite 0\nread 55 B4\n",
         "",
         twoboxes},
        {"three bridges and two boxes: none behind the third",
         {"--bridges=3"},
         {"d:001/008", "mpsse", "write", pins("05") + "8387", "read", "1"},
         "open 0\nmpsse 0\nwrite 0\nread F5\n",
         "",
         twoboxes},
        {"another program holds the interface", {"--busy"}, {"i:0x0403:0x6014"}, "", ""},
        {"a command the link has no use for",
         {},
         {"i:0x0403:0x6014", "mpsse", "write", "8B11", "read", "2"},
         "open 0\nmpsse 0\nwrite 0\nread FA 11\n",
         "usbbed: the program sent MPSSE command 11, which the bridge's link has no use for\n"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        result got = call(r.options, r.ops, r.scenario);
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

// Two runs of kelvor at once, each on its bridge by its serial number
// (--port=ftdi:s:0403:6014:FT1KELVOR, ...FT2KELVOR), as a gang runs them:
// each programs the chip of its bridge's box and no other, though each
// opens both bridges to find its own. A box past the last bridge is left
// out, its image never made; a run on the second bridge alone leaves the
// first box's chip and figures as they were. The top level's statistics
// are named with its port, as kelvor-sim names them in a gang.
TEST(UsbBed, BoxesSideBySide) {
    const std::string a = sparseimage(7), b = sparseimage(13), erased(2048, '\xFF');
    const std::string on = " --port=ftdi:s:0403:6014:FT";
    struct {
        const char *what;
        std::string program;  // run by sh, which says the runs' statuses
        std::string chip1, chip2;
        bool used1, used2;  // the box's bridge carried its commands
    } rows[] = {
        {"both at once",
         "$K" + on + "1KELVOR w a.bin --skip-ff >o1 2>&1 & p=$!; $K" + on +
             "2KELVOR w b.bin --skip-ff >o2 2>&1 & q=$!; wait $p; x=$?; wait $q; echo $x $?",
         a, b, true, true},
        {"the second alone", "$K" + on + "2KELVOR w b.bin --skip-ff >o2 2>&1; echo $?", erased, b, false, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        tmpdir dir;
        dir.put("s.ini", "ports = 378 278 3BC 0\nimage = chip1.bin\nstats = stats1.txt\n"
                         "[LPT2]\nimage = chip2.bin\nstats = stats2.txt\n[LPT3]\nimage = chip3.bin\nstats = stats3.txt\n");
        dir.put("a.bin", a);
        dir.put("b.bin", b);
        strings e = env;
        e.push_back(std::string("K=") + KELVOR_BIN);
        result got = spawn(USBBED_BIN, {"--bridges=2", "s.ini", "--", "sh", "-c", r.program}, e, dir.path);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.out, r.used1 && r.used2 ? "0 0\n" : "0\n") << slurp(dir.at("o1")) << slurp(dir.at("o2"));
        EXPECT_TRUE(slurp(dir.at("chip1.bin")) == r.chip1);
        EXPECT_TRUE(slurp(dir.at("chip2.bin")) == r.chip2);
        EXPECT_EQ(listing(dir.path).count("chip3.bin") + listing(dir.path).count("stats3.txt"), 0u);
        auto one = figures(slurp(dir.at("stats1-LPT1.txt"))), two = figures(slurp(dir.at("stats2.txt")));
        for (auto [f, used] : {std::pair{&one, r.used1}, std::pair{&two, r.used2}}) {
            EXPECT_EQ((*f)["port_writes"] > 0, used);
            EXPECT_EQ((*f)["bed_round_trips"] > 0, used);
            EXPECT_EQ((*f)["violations"], 0);
        }
    }
}

}  // namespace
