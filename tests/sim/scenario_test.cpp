// SPDX-License-Identifier: GPL-2.0-or-later
// Scenario files: every key read into the machine's set-up, and every kind
// of bad file refused with one line naming the file and the key or line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "emu/scenario.h"
#include "run.h"

using namespace emu;

namespace {

// googletest builds a new object of this class for each TEST_F, so each test starts with its own
// dir and nothing written by another. The environment is different: what setenv changes stays
// changed for later tests in the same process, so a test whose result depends on XDG_STATE_HOME or
// HOME sets it itself.
class Scenario : public testing::Test {
protected:
    tmpdir dir;
    // Returns the full path because readscenario puts that path at the front of its errors and
    // resolves relative file names against its folder. Calls without a name share s.ini, so in the
    // row loops a path from an earlier call leads to the newest text: read each file before
    // writing the next.
    std::string write(const std::string &text, const std::string &name = "s.ini") {
        dir.put(name, text);
        return dir.at(name);
    }
};

// Nearly every value here differs from the default, so a key that was read and then dropped shows
// up as a failed check. The text also mixes spellings the reader has to accept: hex bare, with 0x
// or with a trailing h, lines and values in either letter case, and the key Clock with a capital.
TEST_F(Scenario, EveryKey) {
    std::string f = write("; all keys\n"
                          "ports = 3BC 0x278 0 2E8h\n"
                          "box = 4\n"
                          "power = off\n"
                          "loopback = on\n"
                          "wiring = D2=0 s6=1 D0=1 S7=0 D2=1 S3=0\n"
                          "chip = none\n"
                          "signature = 1f 22 0\n"
                          "device_codes = 21 21 FF\n"
                          "image = sub/chip.bin\n"
                          "write_time_us = 2000\n"
                          "ready = never\n"
                          "stuck = 7FF:00 10:7f\n"
                          "keys = 3\n"
                          "key_codes = 00 3B\n"
                          "heap = fail\n"
                          "random = 1\n"
                          "Clock = Virtual\n"
                          "port_access_ns = 500\n"
                          "settle_us = 7\n"
                          "timing = strict\n"
                          "trace = t.txt\n"
                          "stats = /tmp/st.txt\n"
                          "vcd = w/run.vcd\n");
    scenario s;
    std::string err;
    // ASSERT, not EXPECT: after a refusal the fields below would say nothing about the keys, and
    // streaming err shows which key was to blame.
    ASSERT_TRUE(readscenario(f, s, err)) << err;
    // The array is copied into a vector so that a mismatch prints all four ports. A port of 0
    // keeps its place in the list, so 2E8h is still LPT4 and not LPT3.
    EXPECT_EQ(std::vector<int>(s.ports, s.ports + 4), (std::vector<int>{0x3BC, 0x278, 0, 0x2E8}));
    EXPECT_EQ(s.boxlpt, 4);
    EXPECT_FALSE(s.box.power);
    EXPECT_TRUE(s.box.plug);
    EXPECT_EQ(s.box.faults.datalow, 0);  // D2=1 came after D2=0
    // Bit n of a data mask is line Dn: D0=1 gives 1 and D2=1 gives 4, together 5. A line is in at
    // most one of the two masks, so the later D2=1 also has to clear the bit that D2=0 had set in
    // datalow.
    EXPECT_EQ(s.box.faults.datahigh, 0x5);
    // Status lines use their own bit numbers too: S7=0 is 0x80 and S3=0 is 0x08, together 0x88,
    // while s6=1 goes to the other mask as 0x40.
    EXPECT_EQ(s.box.faults.statlow, 0x88);
    EXPECT_EQ(s.box.faults.stathigh, 0x40);
    EXPECT_FALSE(s.haschip);
    // The signature is kept although chip = none leaves the socket empty; haschip alone records
    // that there is no chip.
    EXPECT_EQ(std::vector<int>(s.chip.sig, s.chip.sig + 3), (std::vector<int>{0x1F, 0x22, 0}));
    EXPECT_EQ(s.chip.devcodes, (std::vector<int>{0x21, 0x21, 0xFF}));
    // A relative name is taken from the folder of the scenario file, not from the directory the
    // tests run in. The stats check further down has the other case: an absolute name is left as
    // it is.
    EXPECT_EQ(s.image, dir.path + "/sub/chip.bin");
    // Times are given in microseconds or milliseconds and held in nanoseconds: 2000 us * 1000 =
    // 2000000. The same factor turns settle_us = 7 into 7000, while port_access_ns is held as
    // given.
    EXPECT_EQ(s.chip.writens, 2000000);
    EXPECT_TRUE(s.chip.neverready);
    // The stuck table has one entry for each cell up to flashmax, whatever the chip's size, and -1
    // marks a cell that works. Zero cannot serve as that mark because 7FF:00 is a cell stuck at 0.
    // Comparing whole tables also proves that no other cell was touched.
    std::vector<int> stuck(flashmax, -1);
    stuck[0x7FF] = 0;
    stuck[0x10] = 0x7F;
    EXPECT_EQ(s.chip.stuck, stuck);
    EXPECT_TRUE(s.scripted);
    EXPECT_EQ(s.keypoll, 3);
    EXPECT_EQ(s.keycodes, (std::vector<int>{0, 0x3B}));
    EXPECT_TRUE(s.heapfail);
    EXPECT_EQ(s.random, 1);
    EXPECT_TRUE(s.virtclock);
    EXPECT_EQ(s.accessns, 500);
    EXPECT_EQ(s.box.settlens, 7000);
    // The one key timing sets two flags, the chip's and the box's; a change that reached only one
    // of them would fail here.
    EXPECT_TRUE(s.chip.strict);
    EXPECT_TRUE(s.box.strict);
    EXPECT_EQ(s.trace, dir.path + "/t.txt");
    EXPECT_EQ(s.stats, "/tmp/st.txt");
    EXPECT_EQ(s.vcd, dir.path + "/w/run.vcd");
}

// The chip of the 20-pin family: its flash size, and its device code
// unless the signature key gives one, in either order.
TEST_F(Scenario, ChipOfTheFamily) {
    // Where only sig1 differs from the chip's own code, the signature key has won. The row with
    // signature before chip guards against a reader that applies keys as they come, since chip
    // would then overwrite 0x51 with 0x11. The FFF row needs the size known before the stuck
    // address is judged: FFF is 4095, inside 4096 bytes but outside 2048. With chip = none, size
    // and code keep their defaults.
    struct {
        const char *text;
        int size, sig1;
        bool haschip;
    } rows[] = {
        {"", 2048, 0x21, true},
        {"chip = at89c1051\n", 1024, 0x11, true},
        {"chip = AT89C4051\n", 4096, 0x41, true},
        {"chip = at89c2051\n", 2048, 0x21, true},
        {"chip = at89c4051\nsignature = 1E 21 FF\n", 4096, 0x21, true},
        {"signature = 1E 51 FF\nchip = at89c1051\n", 1024, 0x51, true},
        {"chip = at89c4051\nstuck = FFF:7F\n", 4096, 0x41, true},
        {"chip = none\n", 2048, 0x21, false},
    };
    // A new scenario for each row, so a size or code left by the row before cannot make a wrong
    // row pass.
    for (auto &w : rows) {
        scenario s;
        std::string err;
        ASSERT_TRUE(readscenario(write(w.text), s, err)) << err;
        EXPECT_EQ(s.chip.size, w.size) << w.text;
        EXPECT_EQ(s.chip.sig[1], w.sig1) << w.text;
        EXPECT_EQ(s.haschip, w.haschip) << w.text;
    }
}

// The stuck cells of the chips in a row are held as a list in file order, not as a table: chip 2,
// chip 3, then chip 2 again. The order matters to the index checks below, and the repeated chip is
// not merged with its first entry.
TEST_F(Scenario, ChipsOneAfterAnother) {
    std::string f = write("chips = a.bin /tmp/b.bin sub/c.bin\n"
                          "chip_out_ms = 200\n"
                          "chip_in_ms = 0\n"
                          "chip_stuck = 2:7FF:00 3:10:7f 2:0:1\n");
    scenario s;
    std::string err;
    ASSERT_TRUE(readscenario(f, s, err)) << err;
    EXPECT_EQ(s.chips, (std::vector<std::string>{dir.path + "/a.bin", "/tmp/b.bin", dir.path + "/sub/c.bin"}));
    // 200 ms * 1000000 = 200000000 ns. The zero for chip_in_ms is a real value and must not be
    // taken for a missing key, whose default is 500 ms.
    EXPECT_EQ(s.chipoutns, 200000000);
    EXPECT_EQ(s.chipinns, 0);
    // The size is asserted first because the lines below index the vector, which has no bounds
    // check.
    ASSERT_EQ(s.chipstuck.size(), 3u);
    EXPECT_EQ(s.chipstuck[0].chip, 2);
    EXPECT_EQ(s.chipstuck[0].addr, 0x7FF);
    EXPECT_EQ(s.chipstuck[0].value, 0);
    EXPECT_EQ(s.chipstuck[1].chip, 3);
    EXPECT_EQ(s.chipstuck[1].addr, 0x10);
    EXPECT_EQ(s.chipstuck[1].value, 0x7F);
    // Without chips, the one chip of image is chip 1; a 4051's cells go up
    // to FFF.
    ASSERT_TRUE(parsescenario("chip = at89c4051\nchip_stuck = 1:FFF:5\n", f, s, err)) << err;
    // s still held three chips and a 200 ms gap from the first read. Finding no chips here, and
    // the default times of 50 ms and 500 ms below, shows that parsing starts from defaults and
    // does not add to what the caller's scenario held.
    EXPECT_TRUE(s.chips.empty());
    EXPECT_EQ(s.chipstuck[0].addr, 0xFFF);
    EXPECT_EQ(s.chipoutns, 50000000);
    EXPECT_EQ(s.chipinns, 500000000);
}

TEST_F(Scenario, DefaultsAndTheDefaultImage) {
    std::string f = write("");
    scenario s;
    std::string err;
    // Set before the read, because the default image's path is worked out from the environment
    // while the scenario is read.
    setenv("XDG_STATE_HOME", "/x/state", 1);
    ASSERT_TRUE(readscenario(f, s, err)) << err;
    // An empty file is a valid scenario: one box on LPT1 at 378, powered, with a chip in it and no
    // loopback plug.
    EXPECT_EQ(std::vector<int>(s.ports, s.ports + 4), (std::vector<int>{0x378, 0, 0, 0}));
    EXPECT_EQ(s.boxlpt, 1);
    EXPECT_TRUE(s.box.power && s.haschip);
    EXPECT_FALSE(s.box.plug);
    // The four masks are joined with OR, so the result is 0 only if none of them has a bit set.
    EXPECT_EQ(s.box.faults.datalow | s.box.faults.datahigh | s.box.faults.statlow | s.box.faults.stathigh, 0);
    EXPECT_EQ(s.image, "/x/state/kelvor/sim-chip.bin");
    EXPECT_FALSE(s.scripted);
    EXPECT_FALSE(s.virtclock);
    EXPECT_EQ(s.keycodes, std::vector<int>{0x0D});
    // -1 lies outside the 0 and 1 that the key can fix, so code using random can tell that no
    // value was fixed.
    EXPECT_EQ(s.random, -1);
    setenv("XDG_STATE_HOME", "", 1);
    setenv("HOME", "/h", 1);
    // defaultimage looks at the environment on each call and keeps no earlier answer: the path now
    // starts from HOME, with .local/state put in between.
    EXPECT_EQ(defaultimage(), "/h/.local/state/kelvor/sim-chip.bin");
    // Another chip of the family is a chip of its own.
    s = {};
    ASSERT_TRUE(readscenario(write("chip = at89c4051\n"), s, err)) << err;
    // The kind is part of the default file's name, so a 4096-byte image and the 2048-byte one of
    // the default chip are not the same file. A name given with the image key replaces the default
    // whole, as the next read shows.
    EXPECT_EQ(s.image, "/h/.local/state/kelvor/sim-chip-at89c4051.bin");
    ASSERT_TRUE(readscenario(write("chip = at89c1051\nimage = mine.bin\n"), s, err)) << err;
    EXPECT_EQ(s.image, dir.path + "/mine.bin");
}

// Sections [LPT1] to [LPT4]: a box more on each, whose box and chip
// settings start from the top level's, but for its chips, their stuck
// cells and its records; the machine's are the top level's.
struct boxcase {
    const char *name;
    // Text that begins with ports is written as it stands; any other gets twoports in front, which
    // makes LPT1 and LPT2 available.
    std::string text;
    std::vector<int> ports;                        // boxports
    // The table is built before any test has a folder, so the folder is passed in as dir for rows
    // that check paths. The lambdas capture nothing, which is what lets them convert to this plain
    // function pointer. lpt2 is the view of port 2 even in rows that have no box there.
    bool (*holds)(const scenario &top, const scenario &lpt2, const std::string &dir);
};

// googletest finds this overload through the argument's type, so it has to stay in the same
// namespace as boxcase. Without it a failing case would be printed as raw bytes.
void PrintTo(const boxcase &c, std::ostream *os) { *os << c.name; }

// Gives LPT1 and LPT2 an address and leaves LPT3 and LPT4 without one. A section for a port with
// address 0 is an error, so a row using LPT3 or LPT4 as a section must bring its own ports line.
const std::string twoports = "ports = 378 278 0 0\n";

// Each row isolates one rule of inheritance. Where a value must not pass to the section, the row
// also checks that the top level does hold it, so that a key ignored everywhere cannot look like
// one kept apart.
const boxcase boxcases[] = {
    {"no section: one box, its view the top level", "box = 1\ntrace = t.txt\n", {1},
     [](const scenario &t, const scenario &v, const std::string &d) {
         // With no sections, the view of port 1 is the top level itself, records included. Asking
         // for a port without a box is allowed and gives a view whose boxlpt is 0.
         scenario one = boxview(t, 1);
         return t.boxes.empty() && v.boxlpt == 0 && one.boxlpt == 1 && one.trace == d + "/t.txt" && one.boxes.empty();
     }},
    {"an empty section is a box of defaults", "[LPT2]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // The section's default image has the port in its name. Were both boxes given
         // sim-chip.bin, an empty section would already clash with the top level over one file.
         return t.boxes.size() == 1 && v.boxlpt == 2 && v.haschip && v.box.power && !v.ownimage &&
                v.image == "/x/state/kelvor/sim-chip-lpt2.bin" && t.image == "/x/state/kelvor/sim-chip.bin" &&
                boxview(t, 1).boxes.empty() && boxview(t, 1).boxlpt == 1;
     }},
    {"the name in any case", "[lpt2]\npower = off\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) { return t.box.power && !v.box.power; }},
    {"box and chip timing from the top level", "write_time_us = 2000\nsettle_us = 9\ntiming = strict\n[LPT2]\n", {1, 2},
     [](const scenario &, const scenario &v, const std::string &) {
         // The section is empty, so all four values can only have come from the top level: 2000 us
         // as 2000000 ns and 9 us as 9000 ns.
         return v.chip.writens == 2000000 && v.box.settlens == 9000 && v.chip.strict && v.box.strict;
     }},
    {"a section's own setting wins", "power = off\nwrite_time_us = 2000\n[LPT2]\npower = on\nwrite_time_us = 300\n",
     {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // Both sides are checked: the section's 300 us becomes 300000 ns in its view, and the top
         // level must still have its own 2000 us and be off.
         return !t.box.power && t.chip.writens == 2000000 && v.box.power && v.chip.writens == 300000;
     }},
    {"wiring, loopback, stuck cells and readiness from the top level",
     "wiring = D2=0\nloopback = on\nstuck = 10:7F\nready = never\n[LPT2]\n", {1, 2},
     [](const scenario &, const scenario &v, const std::string &) {
         // D2=0 is bit 2 of datalow, so the mask is 4. The size of the stuck table is tested
         // before it is indexed; && stops there if the table was not copied.
         return v.box.faults.datalow == 4 && v.box.plug && v.chip.stuck.size() == size_t(flashmax) &&
                v.chip.stuck[0x10] == 0x7F && v.chip.neverready;
     }},
    {"the image is the section's own", "image = a.bin\n[LPT2]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &d) {
         // The section falls back to its own default and not to a.bin. The view's list of given
         // keys must lose image as well, or later code could take the top level's key for one the
         // section gave.
         return t.image == d + "/a.bin" && t.ownimage && v.image == "/x/state/kelvor/sim-chip-lpt2.bin" &&
                !v.ownimage && std::count(v.given.begin(), v.given.end(), "image") == 0;
     }},
    {"a section's image and chips", "ports = 378 278 3BC 0\n[LPT2]\nimage = b.bin\n[LPT3]\nchips = c.bin d.bin\nchip_stuck = 2:7:0\n",
     {1, 2, 3},
     [](const scenario &t, const scenario &v, const std::string &d) {
         // Only the view of LPT2 is passed in, so the third box's view is fetched here. Its
         // chip_stuck = 2:7:0 is counted against its own two chips.
         scenario w = boxview(t, 3);
         return v.image == d + "/b.bin" && v.ownimage && w.chips == std::vector<std::string>{d + "/c.bin", d + "/d.bin"} &&
                w.chipstuck.size() == 1 && w.chipstuck[0].chip == 2 && t.chips.empty() && t.chipstuck.empty();
     }},
    {"chips and their stuck cells are not inherited", "chips = a.bin b.bin\nchip_stuck = 2:10:00\n[LPT2]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         return t.chips.size() == 2 && v.chips.empty() && v.chipstuck.empty() &&
                v.image == "/x/state/kelvor/sim-chip-lpt2.bin";
     }},
    {"records are not inherited", "trace = t.txt\nstats = s.txt\nvcd = w.vcd\n[LPT2]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         return !t.trace.empty() && !t.stats.empty() && !t.vcd.empty() && v.trace.empty() && v.stats.empty() &&
                v.vcd.empty();
     }},
    {"a section's records", "[LPT2]\ntrace = u.txt\nstats = /tmp/us.txt\nvcd = u.vcd\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &d) {
         return t.trace.empty() && v.trace == d + "/u.txt" && v.stats == "/tmp/us.txt" && v.vcd == d + "/u.vcd";
     }},
    {"the chip kind's default image with the port", "chip = at89c4051\n[LPT2]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // The kind comes before the port in the name, and the size and device code are inherited
         // together with the kind.
         return t.image == "/x/state/kelvor/sim-chip-at89c4051.bin" &&
                v.image == "/x/state/kelvor/sim-chip-at89c4051-lpt2.bin" && v.chip.size == 4096 && v.chip.sig[1] == 0x41;
     }},
    {"a section's chip kind, its device code and image", "chip = at89c4051\n[LPT2]\nchip = at89c1051\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // The device code has to follow the section's kind: inheriting 0x41 with a 1024-byte chip
         // would describe a part that neither level asked for.
         return t.chip.sig[1] == 0x41 && v.chip.size == 1024 && v.chip.sig[1] == 0x11 &&
                v.image == "/x/state/kelvor/sim-chip-at89c1051-lpt2.bin";
     }},
    {"the AT89C2051 in a section under another kind", "chip = at89c1051\n[LPT2]\nchip = at89c2051\n", {1, 2},
     [](const scenario &, const scenario &v, const std::string &) {
         // The default kind adds nothing to the file name. The section must therefore drop the
         // at89c1051 it would have inherited, leaving only the port.
         return v.chip.size == 2048 && v.chip.sig[1] == 0x21 && v.image == "/x/state/kelvor/sim-chip-lpt2.bin";
     }},
    {"the top level's signature holds for a section's chip", "signature = 1E 99 FF\n[LPT2]\nchip = at89c4051\n",
     {1, 2},
     [](const scenario &, const scenario &v, const std::string &) { return v.chip.size == 4096 && v.chip.sig[1] == 0x99; }},
    {"no chip at the top level, chips in the section", "chip = none\n[LPT2]\nchip = at89c2051\nchips = a.bin\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) { return !t.haschip && v.haschip && v.chips.size() == 1; }},
    {"the machine is the top level's", "clock = virtual\nport_access_ns = 500\nkeys = 3\nsignal = TERM 9\n[LPT2]\n", {1, 2},
     [](const scenario &, const scenario &v, const std::string &) {
         // A view is complete enough to run by itself: clock, keyboard script, signal and all the
         // port addresses come along, not just the address of its own box.
         return v.virtclock && v.accessns == 500 && v.scripted && v.keypoll == 3 && v.sig == SIGTERM && v.sigat == 9 &&
                v.ports[1] == 0x278 && pconly(v) == std::string("keys");
     }},
    {"sections only, no box at the top level", "box = 0\n[LPT2]\n[LPT1]\n", {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // The boxes vector keeps the order of the file, so LPT2 comes first, while boxports sorts
         // and gives 1, 2. Code that needs a certain box should ask boxview by port and not rely
         // on an index. With box = 0, LPT1 is free for a section to take.
         return t.boxes.size() == 2 && t.boxes[0].boxlpt == 2 && boxview(t, 1).boxlpt == 1 && v.boxlpt == 2;
     }},
    {"ports in ascending order", "ports = 378 278 3BC 2E8\nbox = 3\n[LPT4]\n[LPT1]\n[LPT2]\n", {1, 2, 3, 4},
     [](const scenario &t, const scenario &v, const std::string &) {
         // The box on LPT3 is the top level's own, moved there by box = 3; the other three come
         // from sections given in the order 4, 1, 2.
         return boxview(t, 4).image == "/x/state/kelvor/sim-chip-lpt4.bin" && boxview(t, 3).boxlpt == 3 &&
                v.image == "/x/state/kelvor/sim-chip-lpt2.bin";
     }},
    {"a box of the top level on a port that ports lacks is nowhere", "box = 3\n[LPT2]\n", {2},
     [](const scenario &t, const scenario &v, const std::string &) { return boxview(t, 3).boxlpt == 0 && v.boxlpt == 2; }},
    {"a section's keys after comments and long lines", "[LPT2] ; the second box\n; " + std::string(300, 'x') +
     "\n  power = off\nwrite_time_us = 7 ; " + std::string(300, 'y') + "\n",
     {1, 2},
     [](const scenario &t, const scenario &v, const std::string &) {
         // 7 us is 7000 ns. The overlong comments before and after the section's keys must neither
         // end the section nor hide a key, or these settings would land at the top level or be
         // lost.
         return t.box.power && !v.box.power && v.chip.writens == 7000;
     }},
};

// Separate from the Scenario fixture because value-parameterized tests need a class derived from
// TestWithParam; the test body therefore makes its own tmpdir.
class Boxes : public testing::TestWithParam<boxcase> {};

TEST_P(Boxes, EachSeesItsOwn) {
    const boxcase &c = GetParam();
    tmpdir dir;
    setenv("XDG_STATE_HOME", "/x/state", 1);
    std::string f = dir.at("s.ini");
    // rfind with position 0 asks whether the text starts with ports. Adding twoports to such a
    // text would give the key twice, and repeated keys are joined into one value: eight addresses,
    // where four are expected.
    spit(f, c.text.rfind("ports", 0) == 0 ? c.text : twoports + c.text);
    scenario s;
    std::string err;
    ASSERT_TRUE(readscenario(f, s, err)) << err;
    // Ports come in ascending order, and a top-level box on a port without an address is left out.
    // So box = 3 with LPT3 at 0 and a section for LPT2 gives just {2}, and is no error.
    EXPECT_EQ(boxports(s), c.ports);
    EXPECT_TRUE(c.holds(s, boxview(s, 2), dir.path));
    // Every view is a machine of one box, on its port, with the top level's
    // machine.
    for (int n : boxports(s)) {
        scenario v = boxview(s, n);
        EXPECT_EQ(v.boxlpt, n);
        EXPECT_TRUE(v.boxes.empty());
        // A view lists one box although its ports table, checked next, still has every address:
        // boxports counts ports that have a box, not ports that exist.
        EXPECT_EQ(boxports(v), std::vector<int>{n});
        EXPECT_EQ(std::vector<int>(v.ports, v.ports + 4), std::vector<int>(s.ports, s.ports + 4));
        // The view keeps the scenario's path, so what is reported about one box can still name the
        // file.
        EXPECT_EQ(v.file, f);
    }
}

// The generator turns each row's description into a test name. googletest takes only letters,
// digits and underscores, and the names must be unique, so two descriptions may not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Scenario, Boxes, testing::ValuesIn(boxcases),
                         [](const testing::TestParamInfo<boxcase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// The keys of the PC are refused in a section, each with its file, section
// and key.
TEST_F(Scenario, MachineKeysOnlyAtTopLevel) {
    // Each value is one that is accepted at the top level, so the refusal can only be about the
    // place of the key. The last row spells Clock with a capital: the key is matched in any case
    // and reported in lower case.
    const char *rows[][2] = {
        {"ports", "378 278 0 0"}, {"box", "2"},   {"clock", "virtual"}, {"port_access_ns", "500"}, {"keys", "1"},
        {"key_codes", "0D"},      {"heap", "ok"}, {"random", "1"},      {"signal", "TERM 4"},      {"Clock", "real"},
    };
    for (auto &r : rows) {
        // power = on comes first as a key that is allowed in a section, so the error has to single
        // out the second key.
        std::string f = write(twoports + "[LPT2]\npower = on\n" + r[0] + " = " + r[1] + "\n");
        scenario s;
        std::string err;
        EXPECT_FALSE(readscenario(f, s, err)) << r[0];
        std::string k = r[0];
        // The expected text is lowered to match the message. The cast matters because tolower is
        // undefined for negative char values.
        for (char &c : k) c = (char)tolower((unsigned char)c);
        EXPECT_EQ(err, f + ": section [LPT2]: key '" + k + "' is the PC's, not one box's: give it at top level");
    }
}

// Two boxes never share a chip's image or a record file, by name or as
// one file under two names (@ is the scenario's folder).
TEST_F(Scenario, BoxesApart) {
    // The later section in the file is the one blamed, whatever its port: with [LPT3] before
    // [LPT2], the error names LPT2 and points back to LPT3. The clash is found across different
    // keys too, image against chips and trace against vcd. In the ./a.bin row the message repeats
    // the name as written, although it was matched with a.bin.
    struct {
        const char *text, *says;  // "" taken
    } rows[] = {
        {"image = a.bin\n[LPT2]\nimage = a.bin\n",
         "section [LPT2]: bad value for key 'image': @/a.bin is the image of a chip of the box of the top level too"},
        {"image = a.bin\n[LPT2]\nchips = b.bin ./a.bin\n",
         "section [LPT2]: bad value for key 'chips': @/./a.bin is the image of a chip of the box of the top level too"},
        {"chips = b.bin c.bin\n[LPT2]\n[LPT3]\nchips = d.bin c.bin\n",
         "section [LPT3]: bad value for key 'chips': @/c.bin is the image of a chip of the box of the top level too"},
        {"[LPT3]\nimage = x.bin\n[LPT2]\nchips = x.bin\n",
         "section [LPT2]: bad value for key 'chips': @/x.bin is the image of a chip of the box of section [LPT3] too"},
        {"image = state/kelvor/sim-chip-lpt2.bin\n[LPT2]\n",
         "section [LPT2]: its default image @/state/kelvor/sim-chip-lpt2.bin is the image of a chip of the box of the "
         "top level too"},
        {"trace = t.txt\n[LPT2]\nvcd = t.txt\n",
         "section [LPT2]: bad value for key 'vcd': @/t.txt is a record of the box of the top level too"},
        {"[LPT2]\nstats = s.txt\n[LPT3]\nstats = s.txt\n",
         "section [LPT3]: bad value for key 'stats': @/s.txt is a record of the box of section [LPT2] too"},
        // the top level's chip: none, so its image is no chip's
        {"chip = none\nimage = a.bin\n[LPT2]\nchip = at89c2051\nimage = a.bin\n", ""},
        {"trace = t.txt\n[LPT2]\ntrace = u.txt\n[LPT3]\ntrace = v.txt\n", ""},
    };
    // a.bin exists on disk, so a.bin and ./a.bin can be recognised as one file. The other rows use
    // the same path twice and do not need the files to exist.
    dir.put("a.bin", std::string(2048, '\xFF'));
    // Puts the default images inside the test's folder. That is how the row with image =
    // state/kelvor/sim-chip-lpt2.bin can name, by a relative path, the very file that the empty
    // [LPT2] section gets by default.
    setenv("XDG_STATE_HOME", (dir.path + "/state").c_str(), 1);
    for (auto &r : rows) {
        std::string f = write(std::string("ports = 378 278 3BC 0\n") + r.text);
        scenario s;
        std::string err;
        std::string says = r.says;
        // Swaps each @ for the real folder, one in each pass. The search starts again from the
        // beginning, so the loop ends only because the folder's path has no @ in it.
        for (size_t k; (k = says.find('@')) != std::string::npos;) says.replace(k, 1, dir.path);
        EXPECT_EQ(readscenario(f, s, err), says.empty()) << r.text;
        EXPECT_EQ(err, says.empty() ? "" : f + ": " + says) << r.text;
    }
}

// A row has no line or key field of its own: whether an error names a line or a key is part of the
// expected text. Syntax errors and bad section headers give a line, bad values give the key.
struct badfile {
    const char *text;
    const char *says;  // what follows "FILE: "
};

// Many values sit just past a limit: port 10000 needs 17 bits, 1FF does not fit a byte, and 800 is
// 2048, the first address after 7FF. For chip_stuck two checks follow each other: 1:1000:00
// exceeds even the largest chip and is refused as badly formed, while 1:800:00 is well formed and
// is refused against this chip's 2048 bytes. A repeated key is seen as one joined value, 'virtual
// real'. An unknown section is reported by its line when empty, but by its key when it has one.
const badfile badfiles[] = {
    {"colour = red\n", "unknown key 'colour'"},
    {"clock = virtual\n[box]\npower = on\n", "unknown key 'power' in section [box]"},
    {"clock virtual\n", "line 1: syntax error"},
    {"clock = virtual\n[box\n", "line 2: syntax error"},
    {"ports = 378 278\n", "bad value for key 'ports': '378 278' (expected four hex port addresses, 0 for none)"},
    {"ports = 378 0 0 10000\n", "bad value for key 'ports': '378 0 0 10000' (expected four hex port addresses, 0 for none)"},
    {"ports = 378 0 0 x\n", "bad value for key 'ports': '378 0 0 x' (expected four hex port addresses, 0 for none)"},
    {"box = 5\n", "bad value for key 'box': '5' (expected an LPT number 1 to 4, or 0 for none)"},
    {"power = maybe\n", "bad value for key 'power': 'maybe' (expected on or off)"},
    {"loopback = yes\n", "bad value for key 'loopback': 'yes' (expected on or off)"},
    {"wiring = D4=0\n", "bad value for key 'wiring': 'D4=0' (expected lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1)"},
    {"wiring = S2=1\n", "bad value for key 'wiring': 'S2=1' (expected lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1)"},
    {"wiring = D1=2\n", "bad value for key 'wiring': 'D1=2' (expected lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1)"},
    {"wiring = D1 =0\n", "bad value for key 'wiring': 'D1 =0' (expected lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1)"},
    {"wiring = P1=0\n", "bad value for key 'wiring': 'P1=0' (expected lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1)"},
    {"chip = at89c51\n", "bad value for key 'chip': 'at89c51' (expected at89c1051, at89c2051, at89c4051 or none)"},
    {"chip = at89c4051 at89c2051\n",
     "bad value for key 'chip': 'at89c4051 at89c2051' (expected at89c1051, at89c2051, at89c4051 or none)"},
    {"signature = 1E 21\n", "bad value for key 'signature': '1E 21' (expected three hex bytes)"},
    {"device_codes = 21 1FF\n", "bad value for key 'device_codes': '21 1FF' (expected hex bytes)"},
    {"image =\n", "bad value for key 'image': '' (expected a file name)"},
    {"write_time_us = 1.2\n", "bad value for key 'write_time_us': '1.2' (expected microseconds, 0 to 10000000)"},
    {"write_time_us = -5\n", "bad value for key 'write_time_us': '-5' (expected microseconds, 0 to 10000000)"},
    {"ready = sometimes\n", "bad value for key 'ready': 'sometimes' (expected normal or never)"},
    {"stuck = 800:00\n", "bad value for key 'stuck': '800:00' (expected ADDR:VALUE pairs in hex, addresses up to 7FF)"},
    // the chip's own flash, whichever key comes first
    {"stuck = 3FF:00 400:00\nchip = at89c1051\n",
     "bad value for key 'stuck': '3FF:00 400:00' (expected ADDR:VALUE pairs in hex, addresses up to 3FF)"},
    {"chip = at89c4051\nstuck = 1000:00\n",
     "bad value for key 'stuck': '1000:00' (expected ADDR:VALUE pairs in hex, addresses up to FFF)"},
    {"stuck = 10-FF\n", "bad value for key 'stuck': '10-FF' (expected ADDR:VALUE pairs in hex, addresses up to 7FF)"},
    {"keys = soon\n", "bad value for key 'keys': 'soon' (expected a keyboard poll number, 0 for never)"},
    {"key_codes =\n", "bad value for key 'key_codes': '' (expected one to eight hex bytes)"},
    {"key_codes = 100\n", "bad value for key 'key_codes': '100' (expected one to eight hex bytes)"},
    {"heap = none\n", "bad value for key 'heap': 'none' (expected ok or fail)"},
    {"random = 2\n", "bad value for key 'random': '2' (expected auto, 0 or 1)"},
    {"clock = fast\n", "bad value for key 'clock': 'fast' (expected real or virtual)"},
    {"port_access_ns = 1e3\n", "bad value for key 'port_access_ns': '1e3' (expected nanoseconds, 0 to 1000000000)"},
    {"settle_us = some\n", "bad value for key 'settle_us': 'some' (expected microseconds, 0 to 1000000)"},
    {"timing = loose\n", "bad value for key 'timing': 'loose' (expected report or strict)"},
    {"trace =\n", "bad value for key 'trace': '' (expected a file name)"},
    {"stats =\n", "bad value for key 'stats': '' (expected a file name)"},
    {"vcd =\n", "bad value for key 'vcd': '' (expected a file name)"},
    {"chips =\n", "bad value for key 'chips': '' (expected image file names, one for each chip)"},
    {"chip_out_ms = 600001\n", "bad value for key 'chip_out_ms': '600001' (expected milliseconds, 0 to 600000)"},
    {"chip_in_ms = soon\n", "bad value for key 'chip_in_ms': 'soon' (expected milliseconds, 0 to 600000)"},
    {"chip_stuck = 0:10:00\n", "bad value for key 'chip_stuck': '0:10:00' (expected N:ADDR:VALUE triples: a chip from 1, address and value in hex)"},
    {"chip_stuck = 1:1000:00\n", "bad value for key 'chip_stuck': '1:1000:00' (expected N:ADDR:VALUE triples: a chip from 1, address and value in hex)"},
    {"chip_stuck = 1:10\n", "bad value for key 'chip_stuck': '1:10' (expected N:ADDR:VALUE triples: a chip from 1, address and value in hex)"},
    {"chip_stuck = 1:800:00\n", "bad value for key 'chip_stuck': address 800 is outside the chip's 2048 bytes"},
    {"chips = a.bin b.bin\nchip_stuck = 3:10:00\n", "bad value for key 'chip_stuck': there is no chip 3 (2 chips)"},
    {"chip_stuck = 2:10:00\n", "bad value for key 'chip_stuck': there is no chip 2 (1 chip)"},
    {"chips = a.bin\nimage = b.bin\n", "keys 'image' and 'chips' both name the chip in the socket: give one"},
    {"chip = none\nchips = a.bin\n", "key 'chips' names chips, and key 'chip' says there is none"},
    {"clock = virtual\nclock = real\n", "bad value for key 'clock': 'virtual real' (expected real or virtual)"},
    // the sections of a gang's boxes
    {"[LPT2]\n", "line 1: section [LPT2]: key 'ports' lists no LPT2"},
    {"ports = 378 278 0 0\n; the first box\n[LPT1]\n", "line 3: section [LPT1]: key 'box' puts the top level's box on LPT1"},
    {"ports = 378 278 0 0\n[LPT2]\npower = off\n[lpt2]\n", "line 4: section [lpt2] is given twice"},
    {"ports = 378 278 0 0\n[LPT2]\n[LPT2]\npower = off\n", "line 3: section [LPT2] is given twice"},
    {"[LPT5]\n", "line 1: section [LPT5] is unknown (expected [LPT1] to [LPT4], a box on that port)"},
    {"clock = real\n[box]\n", "line 2: section [box] is unknown (expected [LPT1] to [LPT4], a box on that port)"},
    {"ports = 378 278 0 0\n[ LPT2 ]\n", "line 2: section [ LPT2 ] is unknown (expected [LPT1] to [LPT4], a box on that port)"},
    {"ports = 378 278 0 0\n[LPT2]\n[box]\npower = on\n", "unknown key 'power' in section [box]"},
    {"ports = 378 278 0 0\n[LPT2]\ncolour = red\n", "unknown key 'colour' in section [LPT2]"},
    {"ports = 378 278 0 0\n[LPT2]\npower = maybe\n", "section [LPT2]: bad value for key 'power': 'maybe' (expected on or off)"},
    {"ports = 378 278 0 0\n[LPT2]\nimage =\n", "section [LPT2]: bad value for key 'image': '' (expected a file name)"},
    {"ports = 378 278 0 0\nstuck = 7FF:00\n[LPT2]\nchip = at89c1051\n",
     "section [LPT2]: bad value for key 'stuck' of the top level: '7FF:00' (expected ADDR:VALUE pairs in hex, addresses up to 3FF)"},
    {"ports = 378 278 0 0\n[LPT2]\nchip = at89c1051\nstuck = 400:00\n",
     "section [LPT2]: bad value for key 'stuck': '400:00' (expected ADDR:VALUE pairs in hex, addresses up to 3FF)"},
    {"ports = 378 278 0 0\n[LPT2]\nchips = a.bin\nimage = b.bin\n",
     "section [LPT2]: keys 'image' and 'chips' both name the chip in the socket: give one"},
    {"ports = 378 278 0 0\nchip = none\n[LPT2]\nchips = a.bin\n",
     "section [LPT2]: key 'chips' names chips, and key 'chip' says there is none"},
    {"ports = 378 278 0 0\nchips = a.bin b.bin\n[LPT2]\nchip_stuck = 2:10:00\n",
     "section [LPT2]: bad value for key 'chip_stuck': there is no chip 2 (1 chip)"},
    {"ports = 378 278 0 0\n[LPT2]\nchip = at89c1051\nchip_stuck = 1:400:00\n",
     "section [LPT2]: bad value for key 'chip_stuck': address 400 is outside the chip's 1024 bytes"},
    // an indented line after a key line continues its value, brackets or not
    {"ports = 378 278 0 0\nimage = a.bin\n  [LPT2]\n", "bad value for key 'image': 'a.bin [LPT2]' (expected a file name)"},
};

// Prints the expected message as the label of a failing case. It is not a unique label, as two
// rows expect the same unknown key in section [box].
void PrintTo(const badfile &b, std::ostream *os) { *os << b.says; }

class BadFiles : public testing::TestWithParam<badfile> {};

TEST_P(BadFiles, OneLineNamingFileAndKey) {
    tmpdir dir;
    std::string f = dir.path + "/bad.ini";
    spit(f, GetParam().text);
    scenario s;
    std::string err;
    EXPECT_FALSE(readscenario(f, s, err));
    // The whole string is compared, so err must be a single message without a line end, even for a
    // file with more than one thing wrong; the program adds its own prefix and the newline.
    EXPECT_EQ(err, f + ": " + GetParam().says);
}

// No name generator here, so the cases are numbered by their place in the table, and a row put in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Scenario, BadFiles, testing::ValuesIn(badfiles));

// Lines longer than inih's line buffer are read as written: a tail is never
// a line of its own, and errors name the file's own line numbers.
struct longcase {
    const char *name;
    std::string text;
    std::string says;                  // the error after "FILE: ", "" for none
    // Called only when says is empty. Rows that expect an error may therefore leave it null, and a
    // row that expects success must supply it.
    bool (*holds)(const scenario &);  // what the scenario then holds
};

void PrintTo(const longcase &c, std::ostream *os) { *os << c.name; }

// Builds n codes that alternate, starting with FF: codes(3) is "FF 21 FF", with sep between codes
// and none at the ends. Since neighbours differ, one code lost or doubled at a join shifts all
// that follow, which codesare then notices.
std::string codes(int n, const char *sep = " ") {
    std::string v;
    for (int k = 0; k < n; k++) v += (k ? sep : "") + std::string(k % 2 ? "21" : "FF");
    return v;
}

// Compares the size first, so the loop cannot run past the end of devcodes. The pattern is the one
// codes writes: FF at even places, 21 at odd ones.
bool codesare(const scenario &s, size_t n) {
    if (s.chip.devcodes.size() != n) return false;
    for (size_t k = 0; k < n; k++)
        if (s.chip.devcodes[k] != (k % 2 ? 0x21 : 0xFF)) return false;
    return true;
}

// Must stay above longcases: within one source file such objects are initialised in order of
// definition, and the table is built from this string.
const std::string x300(300, 'x');

// The first row's comment is 1 + 198 = 199 characters, which fills inih's usual 200-byte buffer,
// so a plain read would take box = 0 for a new line and remove the box. Continued lists are cut so
// that the pattern goes on: codes(300) ends in 21 and FF 21 follows, making 302, and substr(3)
// drops the "FF " already on the first line. In errors a section name is cut to 49 characters, and
// a key or value to 80 with dots; codes(27) is exactly 27 * 3 - 1 = 80.
const longcase longcases[] = {
    {"comment whose tail looks like a key", ";" + std::string(198, '-') + "box = 0\n",
     "", [](const scenario &s) { return s.boxlpt == 1; }},
    {"comment of 300 characters", "# " + x300 + "\nbox = 2\n", "", [](const scenario &s) { return s.boxlpt == 2; }},
    {"list of 2000 codes on one line", "device_codes = " + codes(2000) + "\n", "",
     [](const scenario &s) { return codesare(s, 2000); }},
    {"tabs, CRLF and an inline comment", "\tdevice_codes\t:\t" + codes(300, "\t") + "\t; " + x300 + "\r\n", "",
     [](const scenario &s) { return codesare(s, 300); }},
    {"long line continued by a short one", "device_codes = " + codes(300) + "\n  FF 21\n", "",
     [](const scenario &s) { return codesare(s, 302); }},
    {"continued with comments", "device_codes = FF ;a\n 21 FF ; b\n  21 ;c\n", "",
     [](const scenario &s) { return s.chip.devcodes == std::vector<int>{0xFF, 0x21, 0xFF, 0x21}; }},
    {"short line continued by a long one", "device_codes = FF\n   " + codes(301).substr(3) + "\n", "",
     [](const scenario &s) { return codesare(s, 301); }},
    {"byte order mark before a long line", "\xEF\xBB\xBF" "device_codes = " + codes(100) + "\n", "",
     [](const scenario &s) { return codesare(s, 100); }},
    {"long value with an equals sign", "image = dir/" + x300 + "=.bin\n", "",
     [](const scenario &s) { return s.image.size() > 300 && s.image.substr(s.image.size() - 5) == "=.bin"; }},
    {"line numbers after long lines", "; " + x300 + "\n; " + x300 + "\nclock virtual\n", "line 3: syntax error",
     nullptr},
    {"long line without an equals sign", "clock = virtual\n" + x300 + "\n", "line 2: syntax error", nullptr},
    {"long line with its colon after a comment", "box ;" + x300 + " : 0\n", "line 1: syntax error", nullptr},
    {"long section name", "[" + x300 + "]\npower = on\n",
     "unknown key 'power' in section [" + std::string(49, 'x') + "]", nullptr},
    {"long section line without its bracket", "clock = real\n[" + x300 + "\n", "line 2: syntax error", nullptr},
    {"long unknown key", x300 + " = 1\n", "unknown key '" + std::string(80, 'x') + "...'", nullptr},
    {"long bad value", "device_codes = " + codes(100) + " 100\n",
     "bad value for key 'device_codes': '" + codes(27).substr(0, 80) + "...' (expected hex bytes)", nullptr},
};

class LongLines : public testing::TestWithParam<longcase> {};

TEST_P(LongLines, ReadAsWritten) {
    const longcase &c = GetParam();
    tmpdir dir;
    std::string f = dir.at("long.ini");
    spit(f, c.text);
    scenario s;
    std::string err;
    // The result is kept because both branches need it, and the file must be read only once for s
    // and err to belong to the same attempt.
    bool ok = readscenario(f, s, err);
    if (c.says.empty()) {
        EXPECT_TRUE(ok) << err;
        // Runs even if the read failed, as EXPECT does not stop the test; holds then looks at
        // whatever s contains, so the functions in the table check sizes before they index.
        EXPECT_TRUE(c.holds(s));
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, f + ": " + c.says);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, LongLines, testing::ValuesIn(longcases),
                         [](const testing::TestParamInfo<longcase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// The signal key's names: the ones with a name of their own in any case,
// with SIG or without, IO for POLL, and the real-time ones from either end;
// names that are no signal are refused. Every name signame gives reads
// back as its signal.
TEST_F(Scenario, SignalNames) {
    // IO and POLL are two names for one signal number. RTMIN+31 is refused because it passes
    // SIGRTMAX where there are 31 real-time signals, 34 to 64 with glibc on Linux. The other
    // refused rows step outside the range from either end, leave out the number or have text after
    // it.
    struct {
        const char *name;
        int sig;  // 0: refused
    } rows[] = {
        {"TERM", SIGTERM}, {"sigint", SIGINT},           {"PWR", SIGPWR},          {"io", SIGIO},
        {"POLL", SIGIO},   {"SIGSYS", SIGSYS},           {"STKFLT", SIGSTKFLT},    {"RTMIN", SIGRTMIN},
        {"rtmin+1", SIGRTMIN + 1}, {"SIGRTMAX-2", SIGRTMAX - 2}, {"RTMAX", SIGRTMAX}, {"RTMIN+31", 0},
        {"RTMAX+1", 0},    {"RTMIN-1", 0},               {"RTMIN+", 0},            {"RT", 0},
        {"NOSUCH", 0},     {"RTMIN+1x", 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        scenario s;
        std::string err;
        // The 5 is the second part of the signal key's value, which the row with TERM 9 reads back
        // as sigat. It is valid in every row, so a refusal here can only come from the name.
        bool ok = parsescenario(std::string("signal = ") + r.name + " 5\n", write(""), s, err);
        EXPECT_EQ(ok, r.sig != 0) << err;
        if (r.sig) {
            EXPECT_EQ(s.sig, r.sig);
        }
        // Asks the lookup directly as well: signum gives 0 for a name it does not know, and no
        // valid signal has the number 0.
        EXPECT_EQ(signum(r.name), r.sig);
    }
    // Goes through every signal number below NSIG, so a signal without a name, or with one that
    // signum cannot read, is found here even if the table above lacks it.
    for (int k = 1; k < NSIG; k++) {
        std::string n = signame(k);
        // The numbers between 31 and SIGRTMIN are kept by the C library for itself, 32 and 33 with
        // glibc, and have no name to read back. SIGRTMIN is not a compile-time constant there, so
        // the bound is tested at run time.
        if (k < SIGRTMIN && k > 31) {
            EXPECT_EQ(n, "");
            continue;
        }
        EXPECT_EQ(signum(n), k) << k << " " << n;
    }
    // The loop would accept any spelling that reads back correctly, so these two lines fix the
    // form: a signal near the low end is counted from RTMIN, one near the high end from RTMAX.
    EXPECT_EQ(signame(SIGRTMIN + 1), "RTMIN+1");
    EXPECT_EQ(signame(SIGRTMAX - 1), "RTMAX-1");
}

// The path is never written to, so opening it fails. The error ends in the system's own reason and
// names no key or line, as nothing was parsed.
TEST_F(Scenario, UnreadableFile) {
    scenario s;
    std::string err;
    std::string f = dir.path + "/none.ini";
    EXPECT_FALSE(readscenario(f, s, err));
    EXPECT_EQ(err, f + ": cannot read the scenario: No such file or directory");
}

// The program refuses a bad scenario at start: status 15, the line on
// stderr, nothing on stdout.
TEST_F(Scenario, TheProgramStopsAtStart) {
    // The image is taken once the command line is accepted: its error comes
    // after the banner.
    struct {
        // banner defaults to false, so only the row whose error comes after the command line is
        // accepted has to say so.
        std::string text, says;
        bool banner = false;
    } rows[] = {
        {"colour = red\n", "unknown key 'colour'"},
        {"clock virtual\n", "line 1: syntax error"},
        {"image = small.bin\n", "bad value for key 'image': " + dir.path + "/small.bin holds 100 bytes, not 2048",
         true},
        {"trace = nowhere/t.txt\n",
         "bad value for key 'trace': cannot write " + dir.path + "/nowhere/t.txt: No such file or directory"},
        {"vcd = nowhere/w.vcd\n",
         "bad value for key 'vcd': cannot write " + dir.path + "/nowhere/w.vcd: No such file or directory"},
    };
    // The file exists and can be read but holds 100 bytes where the default chip has 2048, so it
    // is the size that gets refused and not the opening.
    dir.put("small.bin", std::string(100, 'x'));
    for (auto &w : rows) {
        std::string f = write(w.text);
        // XDG_STATE_HOME points into the test's folder, so rows that name no image cannot reach
        // the chip image of the user running the tests.
        result r = runsim({"c"}, {"KELVOR_SIM=" + f, "XDG_STATE_HOME=" + dir.path + "/state"}, dir.path);
        EXPECT_EQ(r.status, 15) << w.text;
        // Compares two truth values: whether the banner was printed against whether the row
        // expects it. It thus fails both for a missing banner and for one printed too early.
        EXPECT_EQ(r.out.find("Programmer v") != std::string::npos, w.banner) << w.text << r.out;
        // Checked for all rows, the one with the banner included: after the banner the program
        // must still stop before this output.
        EXPECT_EQ(r.out.find("Looking"), std::string::npos) << w.text << r.out;
        // Exact equality shows that stderr holds this one line and nothing more: the program's
        // name, then the same text readscenario gives in err, then a newline.
        EXPECT_EQ(r.err, "kelvor-sim: " + f + ": " + w.says + "\n");
    }
    result r = runsim({"c"}, {"KELVOR_SIM=" + dir.path + "/missing.ini"}, dir.path);
    EXPECT_EQ(r.status, 15);
    // A scenario that cannot be read stops the program before it prints anything, so stdout is
    // compared as a whole and not just searched for the banner.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvor-sim: " + dir.path + "/missing.ini: cannot read the scenario: No such file or directory\n");
}

}  // namespace
