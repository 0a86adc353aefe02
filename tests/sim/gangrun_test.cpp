// SPDX-License-Identifier: GPL-2.0-or-later
// Gangs on kelvor-sim: several boxes, one run. Which box's chip gets which
// serial number, and how the boxes' lines interleave, is the machine's; what
// must hold is that each number goes to one chip that passed, a failed
// chip's to a later one, the log holds a whole line per chip with the
// gang's sequence, and a signal or a key reaches every box.
#include <cstdio>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "run.h"

namespace {

std::string blank() { return std::string(2048, '\xFF'); }

std::string firmware() {
    std::string f;
    for (int i = 0; i < 2048 - 2; i++) f += char((i * 7 + 1) & 0x7F);
    return f + std::string(2, '\xFF');  // the serial number's place, 7FEh
}

// A scenario of boxes on LPT1 to LPTn, box k with chips bk-1.bin ...
// bk-m.bin; more at top level, each box's own lines in own (from box 1).
std::string gangof(int n, int m, const std::string &more, const std::vector<std::string> &own = {}) {
    std::string s = "ports = 378 278 3BC 268\n" + more;
    for (int b = 1; b <= n; b++) {
        if (b > 1) {
            s += "[LPT";
            s += std::to_string(b);
            s += "]\n";
        }
        s += "chips =";
        for (int c = 1; c <= m; c++) {
            s += " b";
            s += std::to_string(b);
            s += '-';
            s += std::to_string(c);
            s += ".bin";
        }
        s += '\n';
        if (b - 1 < (int)own.size()) s += own[b - 1];
    }
    return s;
}

// The image file of chip c of box b.
std::string chipfile(int b, int c) {
    char f[32];
    snprintf(f, sizeof f, "b%d-%d.bin", b, c);
    return f;
}

void blanks(const tmpdir &d, int n, int m) {
    for (int b = 1; b <= n; b++)
        for (int c = 1; c <= m; c++) d.put(chipfile(b, c), blank());
}

std::vector<std::string> env(const tmpdir &d) {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path};
}

std::vector<std::string> lines(const std::string &text) {
    std::istringstream is(text);
    std::vector<std::string> v;
    for (std::string l; std::getline(is, l);) v.push_back(l);
    return v;
}


// The serial number in a chip's image, big-endian at 7FEh.
unsigned serialin(const std::string &img) {
    return (unsigned char)img[0x7FE] << 8 | (unsigned char)img[0x7FF];
}

// kelvor-trace's check of each box's trace: the box at rest at its end, and
// no read that differs from the emulated box; with clean, no finding at
// all (on the virtual clock no pulse can be stretched).
void atrest(const tmpdir &d, std::initializer_list<const char *> traces, bool clean) {
    for (const char *t : traces) {
        result c = spawn(KELVOR_TRACE_BIN, {"check", t}, env(d), d.path);
        EXPECT_NE(c.out.find("trace " + std::string(t) + ": "), std::string::npos) << t << ": " << c.out << c.err;
        EXPECT_EQ(c.out.find("out of rest at the end"), std::string::npos) << t << ": " << c.out;
        EXPECT_NE(c.out.find("\nreads that differ from the emulated box: none\n"), std::string::npos) << c.out;
        if (clean) {
            EXPECT_EQ(c.status, 0) << t << ": " << c.out << c.err;
            EXPECT_NE(c.out.find("\nclean\n"), std::string::npos) << t << ": " << c.out;
        }
    }
}

// Three boxes of three chips, the first chip of box 2 bad: nine lines in
// the log with the gang's numbers 1 to 9, the eight that passed hold the
// numbers 100 to 107 one each, in their code memory as in the log, and the
// bad chip's number is on a chip that passed after it.
TEST(Gang, SerialNumbersAcrossTheBoxesEachOnce) {
    tmpdir d;
    blanks(d, 3, 3);
    d.put("fw.bin", firmware());
    d.put("s.ini", gangof(3, 3, "clock = virtual\nwrite_time_us = 50\n", {"", "chip_stuck = 1:123:7F\n", ""}));
    result r = runsim({"--port=1,2,3", "--repeat=3", "--serial=7FE:2:100", "--log=gang.jsonl", "cwv", "fw.bin"}, env(d),
                      d.path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\nGang of 3 boxes: 9 chips, 8 passed, 1 failed.\n"), std::string::npos) << r.out;
    for (const char *box : {"LPT1: 3 chips: 3 passed, 0 failed.", "LPT2: 3 chips: 2 passed, 1 failed.",
                            "LPT3: 3 chips: 3 passed, 0 failed."})
        EXPECT_NE(r.out.find(std::string("\n") + box + "\n"), std::string::npos) << box << "\n" << r.out;
    std::vector<std::string> log = lines(slurp(d.at("gang.jsonl")));
    ASSERT_EQ(log.size(), 9u);
    std::map<std::string, int> owner;
    unsigned badser = 0;
    int badseq = 0;
    for (size_t k = 0; k < log.size(); k++) {
        const std::string &l = log[k];
        SCOPED_TRACE(l);
        EXPECT_EQ(jsonvalue(l, "gang"), std::to_string(k + 1));
        std::string port = jsonvalue(l, "port"), chip = jsonvalue(l, "chip"), ser = jsonvalue(l, "serial");
        std::string img = slurp(d.at(chipfile(std::stoi(port.substr(3)), std::stoi(chip))));
        if (jsonvalue(l, "verdict") == "failed") {
            EXPECT_EQ(port + " " + chip, "LPT2 1");
            badser = (unsigned)std::stoul(ser);
            badseq = int(k + 1);
            continue;
        }
        EXPECT_EQ(jsonvalue(l, "verdict"), "passed");
        EXPECT_TRUE(owner.emplace(ser, int(k + 1)).second) << "serial " << ser << " twice";
        EXPECT_EQ(std::to_string(serialin(img)), ser);
    }
    ASSERT_EQ(owner.size(), 8u);
    EXPECT_EQ(owner.begin()->first, "100");
    EXPECT_EQ(owner.rbegin()->first, "107");
    ASSERT_TRUE(owner.count(std::to_string(badser))) << badser;
    EXPECT_GT(owner[std::to_string(badser)], badseq);
}

// START log for a gang, and N each: the numbers go on from the log's
// highest, and N times the boxes must fit.
TEST(Gang, StartFromTheLogAndTheNumbersThatFit) {
    tmpdir d;
    blanks(d, 2, 2);
    d.put("fw.bin", firmware());
    d.put("s.ini", gangof(2, 2, "clock = virtual\nwrite_time_us = 50\n"));
    d.put("gang.jsonl", "{\"verdict\":\"passed\",\"serial\":65530}\n");
    result big = runsim({"--port=1,2", "--repeat=3", "--serial=7FE:2:log", "--log=gang.jsonl", "cw", "fw.bin"}, env(d),
                        d.path);
    EXPECT_EQ(big.status, 15) << big.out << big.err;
    EXPECT_NE(big.out.find("The serial numbers of 6 chips from 65531 by 1 do not fit in 2 bytes (be): the largest is "
                           "65535."),
              std::string::npos)
        << big.out;
    result r = runsim({"--port=1,2", "--repeat=2", "--serial=7FE:2:log", "--log=gang.jsonl", "cw", "fw.bin"}, env(d),
                      d.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> got;
    for (const std::string &l : lines(slurp(d.at("gang.jsonl")))) got.insert(jsonvalue(l, "serial"));
    EXPECT_EQ(got, (std::set<std::string>{"65530", "65531", "65532", "65533", "65534"}));
}

// Ctrl-C while both boxes write: every box's run ends at rest (its trace,
// with the port in its name, judged by kelvor-trace: at rest at its end),
// the log gets each chip's interrupted line, standard error says what each
// chip holds, and the run ends by the signal.
TEST(Gang, ASignalReachesEveryBox) {
    tmpdir d;
    blanks(d, 2, 1);
    d.put("fw.bin", firmware());
    d.put("s.ini", gangof(2, 1, "write_time_us = 1200\ntrace = t.txt\n", {"", "trace = u.txt\n"}));
    background run(KELVOR_SIM_BIN, {"--port=1,2", "--repeat", "--log=gang.jsonl", "cw", "fw.bin"}, env(d), d.path);
    // Both boxes in their write: its line is not whole until it ends, so
    // the erase's and the load's lines stand for it.
    for (int k = 0; k < 3000; k++) {
        std::string o = run.outsofar();
        if (o.find("LPT1: Loading file") != std::string::npos && o.find("LPT2: Loading file") != std::string::npos)
            break;
        usleep(10000);
    }
    usleep(300000);
    kill(run.pid, SIGINT);
    result r = run.end();
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    for (const char *note : {"LPT1: kelvor: chip 1 was cut off in its write: it is half written: run cwv again\n",
                             "LPT2: kelvor: chip 1 was cut off in its write: it is half written: run cwv again\n"})
        EXPECT_NE(r.err.find(note), std::string::npos) << note << r.err;
    std::vector<std::string> log = lines(slurp(d.at("gang.jsonl")));
    ASSERT_EQ(log.size(), 2u);
    std::set<std::string> ports;
    for (const std::string &l : log) {
        EXPECT_EQ(jsonvalue(l, "verdict"), "interrupted") << l;
        EXPECT_EQ(jsonvalue(l, "step"), "write") << l;
        ports.insert(jsonvalue(l, "port"));
    }
    EXPECT_EQ(ports, (std::set<std::string>{"LPT1", "LPT2"}));
    // At rest at the end, whatever the real clock's scheduler did to a
    // pulse meanwhile (a violation that a loaded machine may show).
    atrest(d, {"t-LPT1.txt", "u.txt"}, false);
}

// A key ends every box's wait: each box did its one chip and waits for the
// next, which never comes, until the key.
TEST(Gang, AKeyEndsEveryBoxsWait) {
    tmpdir d;
    blanks(d, 2, 1);
    d.put("fw.bin", firmware());
    // The gang's run polls the keyboard every 20 ms: a key after about 4 s.
    d.put("s.ini", gangof(2, 1, "clock = virtual\nwrite_time_us = 50\nkeys = 200\n"));
    result r = runsim({"--port=1,2", "--repeat", "cw", "fw.bin"}, env(d), d.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *box : {"LPT1: 1 chip: 1 passed, 0 failed.", "LPT2: 1 chip: 1 passed, 0 failed."})
        EXPECT_NE(r.out.find(std::string("\n") + box + "\n"), std::string::npos) << box << "\n" << r.out;
    EXPECT_NE(r.out.find("\nGang of 2 boxes: 2 chips, 2 passed, 0 failed.\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The scenario's signal in a gang goes to the gang's run at the top level
// box's port access, and from there to every box: the top level's chip cut
// off in the step the access falls in; the other box, wherever it was then
// (side by side, it may be ahead or behind), ends at rest too; the run
// ends by the signal.
TEST(Gang, TheScenariosSignalGoesToTheGang) {
    tmpdir d;
    blanks(d, 2, 1);
    d.put("fw.bin", firmware());
    d.put("s.ini", gangof(2, 1, "clock = virtual\nwrite_time_us = 50\nsignal = INT 45500\ntrace = t.txt\n",
                          {"", "trace = u.txt\n"}));
    result r = runsim({"--port=1,2", "--repeat", "--log=gang.jsonl", "cw", "fw.bin"}, env(d), d.path);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    std::map<std::string, std::string> cut;
    for (const std::string &l : lines(slurp(d.at("gang.jsonl"))))
        if (jsonvalue(l, "verdict") == "interrupted") cut[jsonvalue(l, "port")] = jsonvalue(l, "step");
    EXPECT_EQ(cut["LPT1"], "write");
    EXPECT_NE(r.err.find("LPT1: kelvor: chip 1 was cut off in its write"), std::string::npos) << r.err;
    atrest(d, {"t-LPT1.txt", "u.txt"}, true);
}

}  // namespace

namespace {

// The numbers run out across the gang: two numbers for four chips, each on
// one chip that passed; a box that asks when none is left says so and
// ends, and the run ends with status 1.
TEST(Gang, TheNumbersRunOut) {
    tmpdir d;
    blanks(d, 2, 2);
    d.put("fw.bin", firmware());
    d.put("s.ini", gangof(2, 2, "clock = virtual\nwrite_time_us = 50\n"));
    // Chip after chip until the numbers run out, or a box's socket stays
    // empty for a second.
    result r = runsim({"--port=1,2", "--repeat", "--wait=1", "--serial=7FF:1:254", "--log=gang.jsonl", "cw", "fw.bin"},
                      env(d), d.path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::set<std::string> got;
    for (const std::string &l : lines(slurp(d.at("gang.jsonl")))) {
        EXPECT_EQ(jsonvalue(l, "verdict"), "passed") << l;
        EXPECT_TRUE(got.insert(jsonvalue(l, "serial")).second) << l;
    }
    EXPECT_EQ(got, (std::set<std::string>{"254", "255"}));
    EXPECT_NE(r.out.find("\nGang of 2 boxes: 2 chips, 2 passed, 0 failed.\n"), std::string::npos) << r.out;
    // Which box got which number is the machine's: a box that found none
    // left said so.
    EXPECT_NE(r.out.find(": The serial numbers are used up: the next does not fit in 1 byte.\n"), std::string::npos)
        << r.out;
}

}  // namespace
