// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC: its clocks, port table and port dispatch, scripted
// keyboard, heap and random source, the persistent flash image, the trace
// and the statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>

#include "common/common.h"
#include "lnk.h"
#include "run.h"
#include "sim/machine.h"

using namespace emu;
using namespace sim;

namespace {

// Clears haschip along with choosing the virtual clock, so a test that needs a chip sets it again
// and names an image file, as chipped() and the Image fixture do. What the tests leave alone still
// counts: they rely on LPT1 at 378h and on 1000 ns for each port access.
scenario virt() {
    scenario s;
    s.virtclock = true;
    s.haschip = false;
    return s;
}

// The virtual clock with a chip whose image is in dir, each port access
// taking accessns.
scenario chipped(const tmpdir &dir, long long accessns = 1000) {
    scenario s = virt();
    s.haschip = true;
    s.image = dir.at("chip.bin");
    s.accessns = accessns;
    return s;
}

// A register write at the box's port.
struct port {
    machine &m;
    int base;
    // One put is five port accesses, and the timing tests count on that number: put(3, 4, 9) at
    // base 378h writes 02 to 37A, 07 to 378, 03 to 37A, 09 to 378 and 02 to 37A. It takes 5 *
    // accessns on the virtual clock, and its effect on the chip comes with the fifth write.
    void put(int p, int c, int v) {
        for (auto &x : lnk::eset(p, c, v)) m.out(base + x.reg, x.v);
    }
};

TEST(Clock, VirtualAdvancesByDelaysAndPortAccesses) {
    scenario s = virt();
    s.accessns = 700;
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    EXPECT_EQ(m.now(), 0);
    m.delay(0);
    // A delay of 0 ms is not free: it moves the clock by d0ns and is counted in delay0, apart from
    // the milliseconds summed in delayms.
    EXPECT_EQ(m.now(), d0ns);
    m.delay(3);
    EXPECT_EQ(m.now(), d0ns + 3000000);
    m.out(0x37A, 2);
    m.in(0x379);
    // One write and one read at 700 ns each make the 1400.
    EXPECT_EQ(m.now(), d0ns + 3000000 + 1400);
    EXPECT_EQ(m.figures().delay0, 1);
    EXPECT_EQ(m.figures().delayms, 3);
    EXPECT_EQ(m.figures().portwrites, 1);
    EXPECT_EQ(m.figures().portreads, 1);
}

TEST(Ports, TableAndWhatEachPortAnswers) {
    scenario s = virt();
    s.ports[1] = 0x278;
    s.ports[3] = 0x3BC;
    // boxlpt counts from 1 while ports counts from 0, so the box is at ports[1], 278h. Entry 2
    // stays unset and reads as 0, a port that is absent.
    s.boxlpt = 2;
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    EXPECT_EQ(m.lptword(0), 0x378);
    EXPECT_EQ(m.lptword(1), 0x278);
    EXPECT_EQ(m.lptword(2), 0);
    EXPECT_EQ(m.lptword(3), 0x3BC);
    m.out(0x27A, 2);
    m.out(0x278, 0x0A);
    // D0-D3 come back in bits 4 to 7 with bit 7 inverted, and the low four bits read as ones: 0A
    // becomes A0, then 20, then 2F. A port without the box reads 7F whatever its data register
    // holds.
    EXPECT_EQ(m.in(0x279), 0x2F) << "the box loops D0-D3 back";
    EXPECT_EQ(m.in(0x278), 0x0A);
    m.out(0x378, 0x05);
    EXPECT_EQ(m.in(0x379), 0x7F) << "a port without box";
    EXPECT_EQ(m.in(0x378), 0x05);
    EXPECT_EQ(m.in(0x3BD), 0x7F);
    EXPECT_EQ(m.in(0x2F9), 0xFF) << "no port there";
}

TEST(Ports, BoxOnAnAbsentPortIsNowhere) {
    scenario s = virt();
    // ports[1] is not set here, so the box has no address. Had it been taken to 378h instead, the
    // 0A written below would read back as 2F and not as 7F.
    s.boxlpt = 2;
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    m.out(0x37A, 2);
    m.out(0x378, 0x0A);
    EXPECT_EQ(m.in(0x379), 0x7F);
    EXPECT_EQ(m.programmer(), nullptr);
}

// The key comes with the kbhit call numbered keypoll, and 0 means that it never comes. getch does
// not count as a poll: in the third row a getch goes first and the key still waits for the third
// kbhit. Without a key getch returns 0 at once, the same value as the first code of an extended
// key, so only kbhit tells the two apart.
TEST(Keyboard, ScriptedKeyWaitsFromItsPollUntilAllCodesAreRead) {
    struct {
        long long at;
        std::vector<int> codes;
        const char *steps;  // k: kbhit, g: getch
        std::vector<int> want;
    } rows[] = {
        {0, {0x0D}, "kkkkg", {0, 0, 0, 0, 0}},
        {1, {0x0D}, "kgkg", {1, 0x0D, 0, 0}},
        {3, {0x00, 0x3B}, "gkkkgkgkk", {0, 0, 0, 1, 0x00, 1, 0x3B, 0, 0}},
    };
    for (auto &w : rows) {
        scenario s = virt();
        s.scripted = true;
        s.keypoll = w.at;
        s.keycodes = w.codes;
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        std::vector<int> got;
        for (const char *p = w.steps; *p; p++) got.push_back(*p == 'k' ? m.kbhit() : m.getch());
        EXPECT_EQ(got, w.want) << w.steps;
    }
}

TEST(Heap, FailsWhenTheScenarioSaysSo) {
    for (bool fail : {false, true}) {
        scenario s = virt();
        s.heapfail = fail;
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        char *p = m.halloc(2048);
        EXPECT_EQ(p == nullptr, fail);
        // The test owns the block that halloc returns and releases it with free, which accepts the
        // null pointer of the failing case as well.
        free(p);
    }
}

TEST(Random, FixedOrFromTheGenerator) {
    for (int r : {0, 1}) {
        scenario s = virt();
        s.random = r;
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        for (int k = 0; k < 5; k++) EXPECT_EQ(m.random(2), r);
    }
    // With random left unset the generator decides. If its draws are fair, 200 of them miss one of
    // the two values with a chance of 2 in 2^200, so a failure here is not bad luck. The result is
    // used as an index, so it has to stay below 2.
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(virt(), err)) << err;
    bool seen[2] = {};
    for (int k = 0; k < 200; k++) seen[m.random(2)] = true;
    EXPECT_TRUE(seen[0] && seen[1]);
}

class Image : public testing::Test {
protected:
    tmpdir dir;
    scenario s;
    void SetUp() override {
        s = virt();
        s.haschip = true;
        // No test here writes this file. Its path serves as the start of the error messages about
        // the scenario's keys.
        s.file = dir.path + "/s.ini";
        s.image = dir.path + "/chip.bin";
        s.ownimage = true;
    }
    // Gives 0 for a file that is not there, so the tests use it both to see that a file is missing
    // and to see that it is still the same file. Equal contents alone would not show that an image
    // had been replaced by an identical copy.
    ino_t inode(const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(Image, CreatedErasedWhenMissing) {
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    EXPECT_EQ(slurp(s.image), std::string(2048, '\xFF'));
    EXPECT_EQ(m.socket()->lock, 0);
}

TEST_F(Image, DefaultFolderCreated) {
    // Both folders above the image are missing, and with ownimage off the machine makes them
    // itself.
    s.ownimage = false;
    s.image = dir.path + "/state/kelvor/sim-chip.bin";
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    EXPECT_EQ(slurp(s.image).size(), 2048u);
}

// Three runs on the same files: one that changes nothing, one that changes a code byte and the
// lock bits, and one that reads them back. The inner scopes end each machine before the next opens
// the image, since a chip is held by the run that uses it.
TEST_F(Image, WrittenBackOnlyWhenChanged) {
    std::string img(2048, '\x5A');
    spit(s.image, img);
    ino_t before = inode(s.image);
    {
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        EXPECT_EQ(m.socket()->flash[7], 0x5A);
        m.finish();
    }
    EXPECT_EQ(inode(s.image), before) << "unchanged: not rewritten";
    EXPECT_EQ(inode(s.image + ".lock"), 0u);
    {
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        m.socket()->flash[7] = 0x00;
        m.socket()->lock = 3;
        m.finish();
    }
    img[7] = 0;
    EXPECT_EQ(slurp(s.image), img);
    // The lock bits live in a file of their own beside the image, as one digit and a line feed, so
    // the image stays at exactly 2048 bytes of code. The first run above left no such file, as the
    // lock bits were still 0.
    EXPECT_EQ(slurp(s.image + ".lock"), "3\n");
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    EXPECT_EQ(m.socket()->lock, 3);
}

TEST_F(Image, BadImageOrLockFile) {
    struct {
        std::string image, lock, says;
    } rows[] = {
        {std::string(2047, '\xFF'), "", "holds 2047 bytes, not 2048"},
        {std::string(2049, '\xFF'), "", "holds 2049 bytes, not 2048"},
        {std::string(2048, '\xFF'), "7\n", "does not hold the lock bits (a digit 0 to 3)"},
    };
    for (auto &w : rows) {
        spit(s.image, w.image);
        // A lock file from an earlier row would add a second fault to this one, so each row starts
        // without it, whatever the order of the rows.
        unlink((s.image + ".lock").c_str());
        if (!w.lock.empty()) spit(s.image + ".lock", w.lock);
        machine m;
        std::string err;
        EXPECT_FALSE(m.open(s, err));
        std::string file = w.lock.empty() ? s.image : s.image + ".lock";
        EXPECT_EQ(err, s.file + ": bad value for key 'image': " + file + " " + w.says);
    }
}

// Chips one after another: each one's image made erased when missing and
// held for the run, a file named twice refused, and the first chip in the
// socket at the start with its own cells.
TEST_F(Image, ChipsEachWithItsFiles) {
    s.chips = {dir.at("c1.bin"), dir.at("c2.bin")};
    spit(s.chips[0], std::string(2048, '\x5A'));
    std::string err;
    emu::scenario o = s;
    {
        machine m;
        ASSERT_TRUE(m.open(s, err)) << err;
        EXPECT_EQ(m.socket()->flash[5], 0x5A);
        EXPECT_EQ(slurp(s.chips[1]), std::string(2048, '\xFF'));
        EXPECT_FALSE(std::filesystem::exists(s.image)) << "the image key's file is not a chip of the run";
        machine other;
        // The second chip is not in the socket yet, but the first machine holds the files of its
        // whole list from open on, so another run is refused it too.
        o.chips = {s.chips[1]};
        EXPECT_FALSE(other.open(o, err));
        EXPECT_EQ(err, s.chips[1] + ": the chip is in use by another run of kelvor-sim");
    }
    // The two paths differ as text but lead to the same file, so comparing the strings would not
    // find the repeat. The message gives the second spelling.
    o.chips = {s.chips[0], dir.at("./c1.bin")};
    machine twice;
    EXPECT_FALSE(twice.open(o, err));
    EXPECT_EQ(err, s.file + ": bad value for key 'chips': " + dir.at("./c1.bin") + " is named twice");
}

TEST(Trace, EveryPortAccessAndTheEvents) {
    tmpdir dir;
    scenario s = chipped(dir);
    s.trace = dir.path + "/t.txt";
    {
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        port b{m, 0x378};
        b.put(3, 4, 9);
        m.in(0x379);
        m.in(0x2F9);
        m.finish();
    }
    std::string t = slurp(s.trace);
    // A line holds the time at the end of the access, o or i, the port and the value, the last two
    // in hex. The fifth write completes the put and sets off the chip's events, which follow it
    // with its time, so the text before the first # is exactly the five writes.
    EXPECT_EQ(t.substr(0, t.find('#')), "1000 o 37a 02\n2000 o 378 07\n3000 o 37a 03\n4000 o 378 09\n5000 o 37a 02\n");
    std::regex access("[0-9]+ [oi] [0-9a-f]{3} [0-9a-f]{2}");
    std::istringstream is(t);
    int events = 0, accesses = 0;
    for (std::string line; std::getline(is, line);) {
        if (line[0] == '#') {
            events++;
            continue;
        }
        accesses++;
        EXPECT_TRUE(std::regex_match(line, access)) << line;
    }
    // Five writes of the put and two reads. The read of 2F9h, where no port is, gets its line as
    // well.
    EXPECT_EQ(accesses, 7);
    EXPECT_GE(events, 1);
    EXPECT_NE(t.find("# 5000 RST 5 V: address counter reset"), std::string::npos) << t;
    EXPECT_NE(t.find("7000 i 2f9 ff\n"), std::string::npos);
}

// Identical reads of one port in a row are one line with their number, at
// the time of the first; another port, another value, a write or a read
// with events of its own ends the run.
TEST(Trace, IdenticalReadsInARowAreOneLine) {
    tmpdir dir;
    scenario s = virt();
    s.trace = dir.path + "/t.txt";
    {
        machine m;
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        for (int port : {0x379, 0x379, 0x379, 0x2F9, 0x2F9, 0x379}) m.in(port);
        m.out(0x378, 5);
        m.in(0x379);
        m.in(0x379);
        // The reads at 11000 and 12000 give the same value, but each has a violation of its own,
        // 1000 and 2000 ns after this write, so they stay two lines. The delay of 1 ms then brings
        // the clock to 1012000, and the two reads from 1013000 on are settled and share a line.
        m.out(0x37A, 1);  // the read state: the next reads come before the nibble settled
        m.in(0x379);
        m.in(0x379);
        m.delay(1);
        m.in(0x379);
        m.in(0x379);
        m.finish();
    }
    const char *early = " violation: status read %d ns after the read state began (nibble read before it settled)\n";
    char e1[200], e2[200];
    snprintf(e1, sizeof e1, early, 1000);
    snprintf(e2, sizeof e2, early, 2000);
    EXPECT_EQ(slurp(s.trace), std::string("1000 i 379 8f *3\n4000 i 2f9 ff *2\n6000 i 379 8f\n7000 o 378 05\n"
                                          "8000 i 379 df *2\n10000 o 37a 01\n11000 i 379 7f\n# 11000") +
                                  e1 + "12000 i 379 7f\n# 12000" + e2 + "1013000 i 379 7f *2\n");
}

// A byte write at the box's port with the virtual clock: the statistics
// follow from the times of the steps.
TEST(Stats, ByteWriteFigures) {
    tmpdir dir;
    scenario s = chipped(dir);
    s.stats = dir.path + "/stats.txt";
    s.chip.writens = 100000;
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    port b{m, 0x378};
    b.put(3, 4, 11);
    b.put(3, 4, 8);  // RST 0 V to 12 V
    b.put(0, 4, 13);
    m.delay(1);
    b.put(1, 4, 0x5);
    b.put(2, 4, 0xA);
    b.put(3, 12, 7);  // PROG falls at this write's last access
    m.delay(0);
    b.put(3, 8, 8);   // and rises after one 0 ms delay and five accesses
    // PROG rises with the last access of the put, so the clock now shows the start of the chip's
    // write time.
    long long rise = m.now();
    int polls = 0;
    while (!(m.in(0x379) & 0x08)) polls++;
    long long end = m.now();
    m.finish();
    std::map<std::string, long long> got = figures(slurp(s.stats));
    // From the last access of one put to the last access of the next: the 0 ms delay and five
    // accesses of 1000 ns. With a single pulse the minimum, both percentiles and the maximum are
    // all this width.
    long long width = d0ns + 5 * 1000;
    EXPECT_EQ(got["elapsed_ns"], end);
    EXPECT_EQ(got["port_writes"], 7 * 5);
    EXPECT_EQ(got["port_reads"], polls + 1);
    EXPECT_EQ(got["busy_reads"], polls);
    // The reads end 1000, 2000 and so on after the rise. Those up to 99000 find the chip busy and
    // the one at 100000 finds it ready, so 99 polls are counted and the last read is the one more
    // in port_reads.
    EXPECT_EQ(polls, (s.chip.writens - 1) / 1000) << "polls 1 us apart until the write time is over";
    EXPECT_EQ(got["delay0"], 1);
    EXPECT_EQ(got["delay_ms"], 1);
    EXPECT_EQ(got["byte_writes"], 1);
    EXPECT_EQ(got["write_busy_ns"], s.chip.writens);
    EXPECT_EQ(got["pulses"], 1);
    EXPECT_EQ(got["pulse_min_ns"], width);
    EXPECT_EQ(got["pulse_p50_ns"], width);
    EXPECT_EQ(got["pulse_p99_ns"], width);
    EXPECT_EQ(got["pulse_max_ns"], width);
    EXPECT_EQ(got["violations"], 0);
    EXPECT_EQ(m.socket()->flash[0], 0xA5);
    EXPECT_GT(end, rise);
    EXPECT_EQ(m.summary(), "");
}

TEST(Stats, PulsePercentiles) {
    scenario s = virt();
    machine m;
    std::string err;
    ASSERT_TRUE(m.open(s, err)) << err;
    // Widths of 1000 to 200000 ns in steps of 1000, so the percentile is the pulse of that rank:
    // the 100th of 200 is 100000 and the 198th is 198000.
    for (int k = 1; k <= 200; k++) m.pulse(k * 1000);
    std::string st = m.stats();
    EXPECT_NE(st.find("pulse_min_ns 1000\n"), std::string::npos);
    EXPECT_NE(st.find("pulse_p50_ns 100000\n"), std::string::npos);
    EXPECT_NE(st.find("pulse_p99_ns 198000\n"), std::string::npos);
    EXPECT_NE(st.find("pulse_max_ns 200000\n"), std::string::npos);
}

// A machine on the virtual clock with a chip, whose image is the test's own.
class Summary : public testing::Test {
protected:
    tmpdir dir;
    machine m;
    // Has to come first in each test, as m is not open before it. accessns sets how long a put
    // takes, and with it which of the chip's time limits the test breaks.
    void start(long long accessns) {
        scenario s = chipped(dir, accessns);
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
    }
};

TEST_F(Summary, OneLineOnViolations) {
    start(1000);
    port b{m, 0x378};
    b.put(0, 4, 2);
    b.put(3, 4, 8);
    // VPP came at 10000 ns and PROG falls at 15000, which is 5 us where 10 are needed. After the
    // delay of 5 ms the next put raises PROG at 5020000, a low time of 5.005 ms where the erase
    // needs 10, and drops VPP in the same access.
    b.put(3, 4, 0);  // five accesses after VPP
    m.delay(5);
    b.put(3, 4, 11);  // too short an erase, and VPP gone as PROG rises
    EXPECT_EQ(m.figures().violations, 3);
    EXPECT_EQ(m.summary(),
              "kelvor-sim: 3 timing violations (1 PROG low time for chip erase under 10 ms, 1 VPP under 10 us "
              "before PROG falls, 1 VPP held under 10 us after PROG rises); first at 15000 ns: VPP 5000 ns "
              "before PROG fell");
}

// The data on P1 of a byte write, changed while PROG is low and again right
// after it rises: two kinds of their own in the summary and the statistics.
TEST_F(Summary, DataHoldAndDataWhileProgLow) {
    start(100);
    // At 100 ns an access a put takes 500 ns, which is what lets the last one break the hold time
    // of 1 us; at 1000 ns it would come 5 us after the rise and pass. The 1013000 in the summary
    // is 1 ms, six puts (3000 ns) and two 0 ms delays, so it holds only while d0ns is 5000.
    port b{m, 0x378};
    b.put(3, 4, 11);
    b.put(3, 4, 8);
    b.put(0, 4, 13);
    m.delay(1);
    b.put(1, 4, 0x5);
    m.delay(0);
    b.put(3, 12, 7);  // PROG falls
    m.delay(0);
    b.put(1, 4, 0x6);  // P1 from 05 to 06
    m.delay(0);
    b.put(3, 8, 8);   // PROG rises
    b.put(2, 4, 0x1);  // five accesses later
    EXPECT_EQ(m.summary(),
              "kelvor-sim: 2 timing violations (1 data on P1 held under 1 us after PROG rises, 1 data on P1 "
              "changed while PROG is low); first at 1013000 ns: data on P1 changed from 05 to 06 while PROG is low");
    std::string st = m.stats();
    EXPECT_NE(st.find("violations 2\n"), std::string::npos) << st;
    EXPECT_NE(st.find("\nviolations_data_hold 1\nviolations_data_while_prog_low 1\n"), std::string::npos) << st;
    // The 6 was on P1 before PROG rose and is stored; the 1 for the high half came after the rise,
    // so the byte is 06 and not 16.
    EXPECT_EQ(m.socket()->flash[0], 0x06) << "reported only: the byte on P1 as PROG rose";
}

}  // namespace
