// SPDX-License-Identifier: GPL-2.0-or-later
// A technician's lot, as README tells it: 25 chips, two of them bad, a
// Ctrl-C in the write of chip 9, and a restart for the rest with START
// taken from the log. The log then has one last line per chip, chip 9's
// interrupted, and every serial number is on exactly one chip that passed,
// in that chip's code memory as the log gives it.
#include <cstdio>
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>
#include <sstream>

#include "run.h"

namespace {

std::string firmware() {
    std::string f;
    for (int i = 0; i < 2048 - 4; i++) f += char((i * 11 + 3) & 0x7F);
    return f + std::string(4, '\xFF');  // the serial number's place
}

std::string name(int k) {
    char b[16];
    snprintf(b, sizeof b, "c%02d.bin", k);
    return b;
}

// The scenario of chips first..last, the bad ones with a stuck cell.
std::string lot(int first, int last, const std::string &more = "") {
    std::string s = "clock = virtual\nkeys = 1000000\nstats = stats.txt\nchips =";
    // Appended piece by piece: GCC 12's -Wrestrict misreads " " + a string
    // in a Release build.
    for (int k = first; k <= last; k++) {
        s += ' ';
        s += name(k);
    }
    s += "\nchip_stuck =";
    for (int bad : {4, 17})
        if (bad >= first && bad <= last) {
            s += ' ';
            s += std::to_string(bad - first + 1);
            s += ":123:7F";
        }
    return s + "\n" + more;
}

void chips(const tmpdir &d) {
    for (int k = 1; k <= 25; k++) d.put(name(k), std::string(2048, '\xFF'));
}

std::vector<std::string> env(const tmpdir &d) {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path};
}

// The port accesses of a lot of n chips from chip 1 on.
long long accesses(int n) {
    tmpdir d;
    chips(d);
    d.put("s.ini", lot(1, 25));
    d.put("fw.bin", firmware());
    result r = spawn(KELVOR_SIM_BIN, {"cwv", "fw.bin", "--repeat=" + std::to_string(n)}, env(d), d.path);
    auto f = figures(slurp(d.at("stats.txt")));
    return f["port_writes"] + f["port_reads"];
}


TEST(Lot, TwentyFiveChipsACtrlCInChipNineAndARestartFromTheLog) {
    long long a8 = accesses(8), a9 = accesses(9);
    ASSERT_GT(a9, a8);
    tmpdir d;
    chips(d);
    d.put("fw.bin", firmware());
    d.put("s.ini", lot(1, 25, "signal = INT " + std::to_string(a9 - (a9 - a8) / 4) + "\n"));
    std::vector<std::string> args = {"cwv", "fw.bin", "--repeat=25", "--serial=7FC:4:1000:1:le", "--log=lot.jsonl",
                                      "--lot=L1"};
    result first = spawn(KELVOR_SIM_BIN, args, env(d), d.path);
    EXPECT_EQ(first.status, 128 + SIGINT) << first.out << first.err;
    EXPECT_NE(first.out.find("Chip 8 (serial 1006): passed."), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "kelvor: chip 4: the chip differs at 123 (chip 7F, file 04)\n"
                         "kelvor: chip 4: the chip differs at 123 (chip 7F, file 04)\n"
                         "kelvor: chip 9 (serial 1007) was cut off in its write: it is half written: run cwv again\n");
    // The rest of the lot, chips 10 to 25, from where the log left off.
    d.put("s.ini", lot(10, 25));
    args[2] = "--repeat=16";
    args[3] = "--serial=7FC:4:log:1:le";
    result rest = spawn(KELVOR_SIM_BIN, args, env(d), d.path);
    EXPECT_EQ(rest.status, 1) << rest.out << rest.err;
    EXPECT_NE(rest.out.find("16 chips: 15 passed, 1 failed."), std::string::npos) << rest.out;

    // The log's lines in order are chips 1 to 9 of the first run, then 10
    // to 25; the last line of each chip is its only one here.
    std::istringstream is(slurp(d.at("lot.jsonl")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(is, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 25u);
    std::set<std::string> runs;
    std::map<std::string, int> owner;
    for (int k = 1; k <= 25; k++) {
        SCOPED_TRACE("chip " + std::to_string(k));
        const std::string &l = lines[k - 1];
        runs.insert(jsonvalue(l, "run"));
        EXPECT_EQ(jsonvalue(l, "chip"), std::to_string(k <= 9 ? k : k - 9));
        EXPECT_EQ(jsonvalue(l, "lot"), "L1");
        std::string v = jsonvalue(l, "verdict");
        EXPECT_EQ(v, k == 9 ? "interrupted" : k == 4 || k == 17 ? "failed" : "passed") << l;
        if (k == 9) {
            EXPECT_EQ(jsonvalue(l, "step"), "write");
        }
        if (v != "passed") continue;
        std::string ser = jsonvalue(l, "serial");
        EXPECT_TRUE(owner.emplace(ser, k).second) << "serial " << ser << " also on chip " << owner[ser];
        // The serial in the chip's code memory, little-endian at 7FCh.
        std::string img = slurp(d.at(name(k)));
        ASSERT_EQ(img.size(), 2048u);
        unsigned long long got = 0;
        for (int i = 3; i >= 0; i--) got = got << 8 | (unsigned char)img[0x7FC + i];
        EXPECT_EQ(std::to_string(got), ser);
    }
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(owner.size(), 22u);
    // No number left out: the passed chips hold 1000 on, one each.
    EXPECT_EQ(owner.begin()->first, "1000");
    EXPECT_EQ(owner.count("1021"), 1u);
}

}  // namespace
