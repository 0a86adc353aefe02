// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-trace: trace files read, and the replay of traces of kelvor-sim on
// the emulated box and chip: the same violations and PROG pulses as the
// run's own summary and statistics, the chip taken as inserted where the
// trace first shows it, the code memory learned from the reads, and the
// reads that a box would not have shown.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "run.h"
#include "lines.h"
#include "emu/db25.h"
#include "emu/rig.h"
#include "trace.h"

namespace {

// The port accesses of a trace file, and its lines; false with err when it
// is no trace.
bool readall(const std::string &file, std::vector<tr::access> &a, long &lines, std::string &err) {
    tr::source src;
    a.clear();
    if (!src.open(file, err) || !src.rewind(err)) return false;
    for (tr::access x; src.next(x, err);) a.push_back(x);
    lines = src.lines;
    return err.empty();
}

// The findings of a trace file replayed on the setup.
tr::findings replayed(const std::string &file, const tr::setup &su = {}) {
    tr::source src;
    tr::findings f;
    std::string err;
    EXPECT_TRUE(src.open(file, err)) << err;
    EXPECT_TRUE(tr::replay(src, su, f, err)) << err;
    return f;
}

// ---- reading

TEST(Read, LinesOfBothBuilds) {
    tmpdir dir;
    dir.put("t", "1000 o 37a 02\n# 1000 register 3 load B: B\n\n2000 i 379 7F\n3000\ti 379 07 *1195\r\n"
                 "1198000 i 379 0f\n");
    std::vector<tr::access> a;
    long lines;
    std::string err;
    ASSERT_TRUE(readall(dir.at("t"), a, lines, err)) << err;
    EXPECT_EQ(lines, 6);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_TRUE(!a[0].in && a[0].t == 1000 && a[0].port == 0x37A && a[0].value == 2 && a[0].n == 1);
    EXPECT_TRUE(a[1].in && a[1].value == 0x7F && a[1].line == 4);
    EXPECT_TRUE(a[2].in && a[2].t == 3000 && a[2].value == 7 && a[2].n == 1195 && a[2].line == 5);
    EXPECT_EQ(a[3].line, 6);
}

TEST(Read, WhatIsNoTrace) {
    const std::string pad(300, ' ');
    struct {
        std::string text, says;
    } rows[] = {
        {"1000 o 37a\n", "line 1: not a port access: 1000 o 37a"},
        {"1000 x 37a 02\n", "line 1: not a port access: 1000 x 37a 02"},
        {"1000 o 37a 100\n", "line 1: not a port access: 1000 o 37a 100"},
        {"1000 o 10000 02\n", "line 1: not a port access: 1000 o 10000 02"},
        {"1000 o 37a 02 *3\n", "line 1: not a port access: 1000 o 37a 02 *3"},
        {"1000 i 379 02 *0\n", "line 1: not a port access: 1000 i 379 02 *0"},
        {"1000 i 379 02 extra\n", "line 1: not a port access: 1000 i 379 02 extra"},
        {"-5 i 379 02\n", "line 1: not a port access: -5 i 379 02"},
        {"# 0 event\n2000 o 378 01\n1999 o 378 02\n", "line 3: the time goes back"},
        // A line is read up to 256 bytes: a port access is never longer.
        {"1000 o 37a 02" + pad + "x\n", "line 1: not a port access: 1000 o 37a 02" + pad.substr(0, 67)},
        {"1000 o 37a 02\n# " + pad + "\n2000 o 37a 02" + pad + "\n", "line 3: not a port access: 2000 o 37a 02" + pad.substr(0, 67)},
        {"1000 o 37a 02\n2000 o 37a", "line 2: cut short: no line feed at its end"},
    };
    tmpdir dir;
    for (auto &w : rows) {
        dir.put("t", w.text);
        tr::source src;
        std::string err;
        EXPECT_FALSE(src.open(dir.at("t"), err)) << w.text;
        EXPECT_EQ(err, dir.at("t") + ": " + w.says);
    }
    tr::source src;
    std::string err;
    EXPECT_FALSE(src.open(dir.at("none"), err));
    EXPECT_EQ(err, dir.at("none") + ": No such file or directory");
}

// ---- the replay against the emulated PC's own figures

// The summary line's end, from the findings: their number and the first.
std::string firstof(const tr::findings &f) {
    int k0 = -1;
    for (int k = 0; k < int(emu::viol::count); k++)
        if (f.kinds[k] && (k0 < 0 || f.firstns[k] < f.firstns[k0])) k0 = k;
    if (k0 < 0) return "";
    return "first at " + std::to_string(f.firstns[k0]) + " ns: " + f.first[k0];
}

// The findings agree with the statistics and the summary line of the run.
void agree(const tr::findings &f, const std::string &stats, const std::string &summary, const std::string &what) {
    auto s = figures(stats);
    ASSERT_FALSE(s.empty()) << what;
    EXPECT_EQ(f.violations, s["violations"]) << what;
    for (int k = 0; k < int(emu::viol::count); k++)
        EXPECT_EQ(f.kinds[k], s[std::string("violations_") + emu::violkey(emu::viol(k))]) << what << " " << k;
    const tr::widths &w = f.widths;
    EXPECT_EQ(w.n, s["pulses"]) << what;
    EXPECT_EQ(w.percentile(50), s["pulse_p50_ns"]) << what;
    EXPECT_EQ(w.percentile(99), s["pulse_p99_ns"]) << what;
    if (w.n) {
        EXPECT_EQ(w.min(), s["pulse_min_ns"]) << what;
        EXPECT_EQ(w.max(), s["pulse_max_ns"]) << what;
    }
    std::string first = firstof(f);
    if (first.empty()) {
        EXPECT_EQ(summary, "") << what;
    } else {
        EXPECT_NE(summary.find("); " + first), std::string::npos) << what << "\n" << summary << "\n" << first;
        EXPECT_EQ(summary.rfind("kelvor-sim: " + std::to_string(f.violations) + " timing violation", 0), 0u) << what;
    }
}

std::string image(unsigned seed) {
    std::mt19937 g(seed);
    std::string b(2048, '\0');
    for (char &c : b) c = char(g() & 0xFF);
    return b;
}

struct simrun {
    tmpdir dir;
    result r;
    // Runs kelvor-sim with a scenario (the virtual clock unless it names
    // one, a trace, statistics) on the image file new.bin.
    simrun(const std::string &scenario, const std::vector<std::string> &args, const std::string &img = image(1)) {
        std::string clock = scenario.find("clock =") == std::string::npos ? "clock = virtual\n" : "";
        dir.put("s.ini", clock + "image = chip.bin\ntrace = t.txt\nstats = stats.txt\n" + scenario);
        dir.put("new.bin", img);
        r = runsim(args, {"KELVOR_SIM=" + dir.at("s.ini")}, dir.path);
    }
    // The summary line on standard error, "" without one.
    std::string summary() const {
        size_t k = r.err.find("kelvor-sim: ");
        return k == std::string::npos ? "" : r.err.substr(k, r.err.find('\n', k) - k);
    }
    tr::findings check(bool scenario, const std::string &file = "t.txt") const {
        tr::setup su;
        std::string err;
        if (scenario) {
            EXPECT_TRUE(emu::readscenario(dir.at("s.ini"), su.s, err)) << err;
            su.given = true;
        }
        return replayed(dir.at(file), su);
    }
};

// Runs of the program whose settings make the chip or the box count
// violations; the box and chip of those without a setting of theirs are
// the reference ones, which the replay takes without the scenario too.
TEST(Replay, SameFiguresAsKelvorSim) {
    struct {
        const char *scenario;
        bool reference;  // the box and chip as kelvor-trace takes them by default
    } rows[] = {
        {"", true},
        {"port_access_ns = 100\n", true},     // data set up too late, XTAL1 too soon after RDY
        {"port_access_ns = 30000\n", true},   // byte pulses too long
        {"ready = never\n", true},            // XTAL1 and PROG while busy, as the ready line shows
        {"settle_us = 30\n", false},          // nibbles read too early
        {"port_access_ns = 100\ntiming = strict\n", false},
        {"write_time_us = 1\nport_access_ns = 300\n", true},
    };
    for (auto &w : rows) {
        simrun run(w.scenario, {"cwv", "new.bin"});
        ASSERT_TRUE(run.r.status == 0 || run.r.status == 1) << w.scenario << run.r.out << run.r.err;
        std::string stats = slurp(run.dir.at("stats.txt"));
        tr::findings f = run.check(true);
        agree(f, stats, run.summary(), std::string("with the scenario: ") + w.scenario);
        EXPECT_EQ(f.differ, 0) << w.scenario;
        if (w.reference) {
            tr::findings g = run.check(false);
            agree(g, stats, run.summary(), std::string("without the scenario: ") + w.scenario);
            EXPECT_EQ(g.differ, 0) << w.scenario;
        }
    }
}

// Every kind of violation the chip model knows, from port sequences of the
// rig, in its trace and its figures.
struct box {
    emu::rig &m;
    void put(int p, int c, int v) {
        m.out(0x37A, 2);
        m.out(0x378, p | c);
        m.out(0x37A, 3);
        m.out(0x378, v);
        m.out(0x37A, 2);
    }
};

TEST(Replay, EveryKindOfViolation) {
    tmpdir dir;
    emu::scenario s;
    s.virtclock = true;
    s.accessns = 100;  // a register write takes 500 ns
    s.chip.writens = 100000;
    s.image = dir.at("chip.bin");
    s.trace = dir.at("t.txt");
    s.stats = dir.at("stats.txt");
    std::string summary;
    {
        emu::rig m{"kelvor-sim"};
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        box b{m};
        b.put(0, 4, 13);  // write code data
        b.put(1, 4, 5);
        b.put(2, 4, 10);
        b.put(3, 4, 8);  // VPP
        b.put(3, 4, 0);  // PROG falls too soon after VPP
        m.delay(1);
        b.put(1, 4, 6);  // P1 changes while PROG is low; the pulse is too long
        b.put(3, 4, 8);
        b.put(1, 4, 7);   // P1 changes too soon after PROG rose
        b.put(3, 4, 12);  // XTAL1 rises while busy
        b.put(3, 4, 8);
        b.put(2, 4, 3);
        b.put(3, 4, 0);  // a pulse while busy, too soon after the data
        b.put(3, 4, 8);
        long long rose = m.now();
        b.put(3, 4, 9);  // VPP leaves too soon
        while (m.now() + 500 < rose + s.chip.writens) m.in(0x379);
        b.put(3, 4, 13);  // XTAL1 rises too soon after RDY
        b.put(3, 4, 9);
        m.out(0x37A, 2);  // a nibble read without its pause
        m.out(0x378, 1);
        m.out(0x37A, 3);
        m.out(0x37A, 1);
        m.in(0x379);
        m.out(0x37A, 2);
        b.put(0, 4, 15);  // lock bit 1
        b.put(3, 4, 8);
        m.delay(1);
        b.put(3, 4, 0);
        b.put(3, 4, 8);  // too short
        m.delay(1);
        b.put(0, 4, 2);  // erase
        b.put(3, 4, 0);
        m.delay(1);
        b.put(3, 4, 8);  // too short
        m.delay(1);
        b.put(3, 4, 11);
        summary = m.summary();
        m.finish();
    }
    std::string stats = slurp(s.stats);
    auto n = figures(stats);
    for (int k = 0; k < int(emu::viol::count); k++)
        EXPECT_GT(n[std::string("violations_") + emu::violkey(emu::viol(k))], 0)
            << "the sequence does not make " << emu::violkey(emu::viol(k)) << ": add it";
    tr::setup su{s, true};
    tr::findings f = replayed(s.trace, su);
    agree(f, stats, summary, "port sequences");
    EXPECT_EQ(f.differ, 0);
}

// ---- the chip, the code memory and the ready line as the trace shows them

// The status reads of a signature read's pass at lines from..to made those
// of an empty socket.
std::string emptied(const std::string &trace, long from, long to) {
    std::istringstream is(trace);
    std::string o;
    long k = 0;
    for (std::string s; std::getline(is, s);) {
        k++;
        size_t at = s.find(" i 379 ");
        if (k >= from && k <= to && at != std::string::npos) s = s.substr(0, at) + " i 379 7f";  // nibble Fh, ready
        o += s + "\n";
    }
    return o;
}

TEST(Replay, ChipPutInDuringTheWait) {
    simrun run("", {"c"});
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    tr::findings f = run.check(false);
    ASSERT_TRUE(f.clean());
    ASSERT_GT(f.inserted, 0);
    // The first signature read of the chip wait as an empty socket gives it.
    // The passes begin where RST rises from 0 V, the write before the chip's
    // event of its counter reset.
    std::string t = slurp(run.dir.at("t.txt"));
    std::vector<long> rises;
    std::istringstream is(t);
    long k = 0, access = 0;
    for (std::string s; std::getline(is, s);) {
        k++;
        if (s[0] != '#') access = k;
        if (s.find("address counter reset") != std::string::npos) rises.push_back(access);
    }
    auto at = std::find(rises.begin(), rises.end(), f.inserted);
    ASSERT_TRUE(at != rises.end() && at + 1 != rises.end());
    long second = at[1];
    run.dir.put("late.txt", emptied(t, f.inserted, second - 1));
    tr::findings g = run.check(false, "late.txt");
    EXPECT_TRUE(g.clean()) << g.differ;
    EXPECT_EQ(g.inserted, second);
    // With the scenario the chip was there from the start: those reads differ.
    tr::findings h = run.check(true, "late.txt");
    EXPECT_EQ(h.inserted, 0);
    EXPECT_EQ(h.differ, 4) << "the nibbles of 1E and 21; FF is what an empty socket reads";
}

// Flips one recorded status bit at line n.
std::string flipped(const std::string &trace, long n, int bit) {
    std::istringstream is(trace);
    std::string o;
    long k = 0;
    for (std::string s; std::getline(is, s);) {
        if (++k == n) {
            int v = std::stoi(s.substr(s.rfind(' ') + 1), nullptr, 16) ^ bit;
            char b[4];
            snprintf(b, sizeof b, "%02x", v);
            s = s.substr(0, s.rfind(' ') + 1) + b;
        }
        o += s + "\n";
    }
    return o;
}

TEST(Replay, CodeMemoryLearnedFromTheReads) {
    // A read of a programmed chip, and a verify against another file: what
    // the chip holds comes from the reads alone.
    std::string img = image(7);
    simrun prog("", {"w", "new.bin"}, img);
    ASSERT_EQ(prog.r.status, 0);
    for (auto args : {std::vector<std::string>{"r", "out.bin"}, {"v", "other.bin"}}) {
        simrun run("", args);
        spit(run.dir.at("chip.bin"), slurp(prog.dir.at("chip.bin")));
        run.dir.put("other.bin", image(8));
        run.r = runsim(args, {"KELVOR_SIM=" + run.dir.at("s.ini")}, run.dir.path);
        tr::findings f = run.check(false);
        EXPECT_TRUE(f.clean()) << args[0] << " " << f.differ;
    }
    // After the write the verify's reads must give what was written: one
    // wrong bit on the way back is one read that differs, at its line.
    simrun run("", {"cwv", "new.bin"});
    std::vector<tr::access> a;
    long lines;
    std::string err;
    ASSERT_TRUE(readall(run.dir.at("t.txt"), a, lines, err)) << err;
    long last = 0;  // the last nibble read of the last verify
    for (size_t i = 1; i < a.size(); i++)
        if (a[i].in && a[i - 1].value == 1 && a[i - 1].port == 0x37A) last = a[i].line;
    run.dir.put("bad.txt", flipped(slurp(run.dir.at("t.txt")), last, 0x20));
    tr::findings f = run.check(false, "bad.txt");
    EXPECT_EQ(f.differ, 1);
    ASSERT_EQ(f.diffs.size(), 1u);
    EXPECT_EQ(f.diffs[0].line, last);
    EXPECT_EQ(f.diffs[0].got ^ f.diffs[0].want, 0x20);
}

TEST(Replay, StuckCellsDifferFromTheBox) {
    simrun run("stuck = 005:7F 100:00\n", {"cwv", "new.bin"}, std::string(2048, '\x55'));
    tr::findings f = run.check(false);
    EXPECT_EQ(f.violations, 0);
    // After the erase every cell is known: the blank check and both verifies
    // read the stuck cells' nibbles that differ: 7Fh against FFh one, against
    // 55h two; 00h two against either.
    EXPECT_EQ(f.differ, 11);
    EXPECT_EQ(f.diffs.size(), 10u) << "the first ten";
    EXPECT_TRUE(run.check(true).clean()) << "the scenario's chip has them";
    // The report: the first ten with their lines, then their number.
    result r = spawn(KELVOR_TRACE_BIN, {"check", "t.txt"}, {}, run.dir.path);
    EXPECT_EQ(r.status, 1);
    std::string text = slurp(run.dir.at("t.txt"));
    std::istringstream is(text);
    std::vector<std::string> lines;
    for (std::string s; std::getline(is, s);) lines.push_back(s);
    std::string want = "reads that differ from the emulated box:\n";
    for (auto &d : f.diffs) {
        char b[8];
        snprintf(b, sizeof b, "%02x", d.want);
        want += "  line " + std::to_string(d.line) + ": " + lines[d.line - 1] + "; the box shows " + b + "\n";
    }
    want += "  11 reads in all\nnot clean\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out << "\n" << want;
}

// A trace that comes through a pipe is read as often as the replay needs
// all the same: the same report, with the texts of the reads that differ.
// A report that cannot be written is an error.
TEST(Check, FromAPipeAndToNowhere) {
    simrun run("stuck = 005:7F 100:00\n", {"cwv", "new.bin"}, std::string(2048, '\x55'));
    result file = spawn(KELVOR_TRACE_BIN, {"check", "t.txt"}, {}, run.dir.path);
    ASSERT_EQ(file.status, 1) << file.err;
    const std::string bin = KELVOR_TRACE_BIN;
    result pipe = spawn("/bin/sh", {"-c", "cat t.txt | " + bin + " check /dev/stdin"}, {}, run.dir.path);
    EXPECT_EQ(pipe.status, 1) << pipe.err;
    ASSERT_NE(file.out.find('\n'), std::string::npos);
    EXPECT_EQ(pipe.out, "trace /dev/stdin" + file.out.substr(file.out.find(':'))) << pipe.out;
    EXPECT_NE(pipe.out.find("  line "), std::string::npos);
    result vcd = spawn("/bin/sh", {"-c", "cat t.txt | " + bin + " vcd /dev/stdin p.vcd && " + bin + " vcd t.txt f.vcd"},
                       {}, run.dir.path);
    EXPECT_EQ(vcd.status, 0) << vcd.err;
    EXPECT_EQ(slurp(run.dir.at("p.vcd")), slurp(run.dir.at("f.vcd")));
    EXPECT_GT(slurp(run.dir.at("f.vcd")).size(), 1000u);
    for (std::string cmd : {"check t.txt", "--help"}) {
        result full = spawn("/bin/sh", {"-c", bin + " " + cmd + " >/dev/full"}, {}, run.dir.path);
        EXPECT_EQ(full.status, 2) << cmd;
        EXPECT_EQ(full.err, "kelvor-trace: cannot write the output: No space left on device\n") << cmd;
    }
}

// The real kelvor on the test bed of parallel ports, recording its own
// trace. Each port access there travels to the bed and back (tens of us), so
// on the program's clock, which the trace keeps, every access is that much
// longer than on a PC. Stretched accesses can only make a byte's PROG pulse
// too long: every other limit is a minimum (set-up, hold, erase time, settle)
// or a matter of order (PROG steady data, XTAL1 and PROG while busy), which
// the transport cannot break. So the trace is clean but for byte pulse
// widths, and every read is what the box shows.
// A write of the first n bytes of a random image into erased chips by
// kelvor on the bed, the bytes FFh left out, which keeps the run short (a
// few seconds): the scenario s.ini, the image new.bin and the trace t.txt
// in dir. The image, and how many of its bytes are written.
struct bedwrite {
    std::string img;
    long long bytes;
};
bedwrite onbed(tmpdir &dir, const std::string &scenario, unsigned seed, size_t n, std::vector<std::string> args) {
    bedwrite b{image(seed).substr(0, n) + std::string(2048 - n, '\xFF'), 0};
    b.bytes = std::count_if(b.img.begin(), b.img.end(), [](char c) { return c != '\xFF'; });
    dir.put("s.ini", scenario);
    dir.put("new.bin", b.img);
    std::vector<std::string> cmd{dir.at("s.ini"), "--", KELVOR_BIN};
    cmd.insert(cmd.end(), args.begin(), args.end());
    for (const char *a : {"w", "--skip-ff", "new.bin"}) cmd.push_back(a);
    result run = spawn(PPDEVBED_BIN, cmd, {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_TRACE=" + dir.at("t.txt")},
                       dir.path);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return b;
}

TEST(Replay, KelvorOnTheBedChecksClean) {
    tmpdir dir;
    auto [img, bytes] = onbed(dir, "image = chip.bin\n", 2, 96, {});
    EXPECT_EQ(slurp(dir.at("chip.bin")), img);

    tr::findings f = replayed(dir.at("t.txt"));
    EXPECT_EQ(f.base, 0x378);
    EXPECT_GT(f.inserted, 0);
    EXPECT_EQ(f.differ, 0);
    EXPECT_EQ(f.widths.n, bytes) << "a PROG pulse for each byte written";
    for (int k = 0; k < int(emu::viol::count); k++)
        if (emu::viol(k) != emu::viol::bytewidth) {
            EXPECT_EQ(f.kinds[k], 0) << emu::violkey(emu::viol(k)) << ": " << f.first[k];
        }
    EXPECT_EQ(f.violations, f.kinds[int(emu::viol::bytewidth)]);

    result r = spawn(KELVOR_TRACE_BIN, {"check", "t.txt"}, {}, dir.path);
    EXPECT_NE(r.out.find("\nreads that differ from the emulated box: none\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, f.violations ? 1 : 0) << r.out;
}

// A production run of kelvor on the bed, two chips in turn on the real
// clock: against the scenario's chips key each chip replays from its own
// arrival, and every read is the box's; the same trace without the key
// (one chip that stays) is not clean.
TEST(Replay, ProductionRunOnTheBedChecksClean) {
    tmpdir dir;
    auto [img, bytes] = onbed(dir, "chips = c1.bin c2.bin\n", 3, 64, {"--repeat=2"});
    EXPECT_EQ(slurp(dir.at("c1.bin")), img);
    EXPECT_EQ(slurp(dir.at("c2.bin")), img);

    tr::setup su;
    std::string err;
    ASSERT_TRUE(emu::readscenario(dir.at("s.ini"), su.s, err)) << err;
    su.given = true;
    tr::findings f = replayed(dir.at("t.txt"), su);
    EXPECT_EQ(f.turns, 2);
    EXPECT_EQ(f.outs, 1);
    EXPECT_EQ(f.differ, 0);
    EXPECT_EQ(f.widths.n, 2 * bytes) << "a PROG pulse for each byte written";

    su.s.chips.clear();
    f = replayed(dir.at("t.txt"), su);
    EXPECT_EQ(f.turns, 0);
    EXPECT_GT(f.differ, 0);
}

}  // namespace

// ---- waveforms

// The widths of the low phases of the wire prog as sigrok's timing decoder
// measures them in a VCD file: the intervals between edges, from the first
// edge on, of which every other one is low (prog starts high).
// The dump is read from the time from on, which saves the decoder the chip
// wait.
std::vector<long long> proglows(const std::string &vcd, long long from, std::string &err) {
    result r = spawn("/usr/bin/sigrok-cli",
                     {"-I", "vcd:skip=" + std::to_string(from), "-i", vcd, "-P", "timing:data=prog", "-A",
                      "timing=time", "--protocol-decoder-samplenum"},
                     {"PATH=/usr/bin:/bin", "HOME=/tmp"});
    err = r.err;
    std::vector<long long> w;
    std::istringstream is(r.out);
    long k = 0;
    for (std::string s; std::getline(is, s);) {
        long long a, b;
        if (sscanf(s.c_str(), "%lld-%lld timing-1:", &a, &b) != 2) continue;
        if (k++ % 2 == 0) w.push_back(b - a);
    }
    return w;
}

TEST(Waves, ProgLowWidthsAsSigrokReadsThem) {
    ASSERT_EQ(access("/usr/bin/sigrok-cli", X_OK), 0) << "no sigrok-cli: scripts/deps --tests installs it";
    // A write on the real clock, whose pulses vary, with short busy times
    // to keep the dump small; no erase and no lock bit: every PROG pulse is
    // a byte's.
    std::string img = image(3);
    for (char &c : img)
        if (c == '\xFF') c = 0;
    simrun run("clock = real\nwrite_time_us = 1\nvcd = run.vcd\n", {"w", "new.bin"}, img);
    ASSERT_EQ(run.r.status, 0) << run.r.out << run.r.err;
    auto s = figures(slurp(run.dir.at("stats.txt")));
    ASSERT_EQ(s["pulses"], 2048);
    // kelvor-sim's own dump, and kelvor-trace's of the trace, from 1 us
    // before the first pulse, which the trace's event of it dates.
    result r = spawn(KELVOR_TRACE_BIN, {"vcd", "t.txt", "replay.vcd"}, {}, run.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string t = slurp(run.dir.at("t.txt"));
    size_t e = t.find(" PROG high after ");
    ASSERT_NE(e, std::string::npos);
    long long rose = std::stoll(t.substr(t.rfind("\n# ", e) + 3)), width = std::stoll(t.substr(e + 17));
    const char *files[] = {"run.vcd", "replay.vcd"};
    std::future<std::vector<long long>> lows[2];
    std::string errs[2];
    for (int k = 0; k < 2; k++)
        lows[k] = std::async(std::launch::async, proglows, run.dir.at(files[k]), rose - width - 1000, std::ref(errs[k]));
    for (int k = 0; k < 2; k++) {
        const char *file = files[k];
        std::vector<long long> w = lows[k].get();
        ASSERT_EQ((long long)w.size(), s["pulses"]) << file << ": " << errs[k];
        EXPECT_EQ(*std::min_element(w.begin(), w.end()), s["pulse_min_ns"]) << file;
        EXPECT_EQ(*std::max_element(w.begin(), w.end()), s["pulse_max_ns"]) << file;
        EXPECT_EQ(emu::percentile(w, 50), s["pulse_p50_ns"]) << file;
        EXPECT_EQ(emu::percentile(w, 99), s["pulse_p99_ns"]) << file;
    }
}

// The changes of each variable of a VCD file, by name: time and value
// ("0", "1", "x", or the number of a real).
std::map<std::string, std::vector<std::pair<long long, std::string>>> changes(const std::string &text) {
    std::map<std::string, std::string> names;
    std::map<std::string, std::vector<std::pair<long long, std::string>>> c;
    std::istringstream is(text);
    long long t = 0;
    for (std::string s; std::getline(is, s);) {
        std::istringstream ws(s);
        std::string w, kind, size, id, name;
        ws >> w;
        if (w == "$var" && ws >> kind >> size >> id >> name)
            names[id] = name;
        else if (w[0] == '#')
            t = std::stoll(w.substr(1));
        else if (w[0] == 'r' && ws >> id)
            c[names[id]].push_back({t, w.substr(1)});
        else if (w.size() == 2 && names.count(w.substr(1)))
            c[names[w.substr(1)]].push_back({t, w.substr(0, 1)});
    }
    return c;
}

TEST(Waves, WhatTheDumpShows) {
    tmpdir dir;
    emu::scenario s;
    s.virtclock = true;
    s.accessns = 1000;
    s.chip.writens = 100000;
    s.image = dir.at("chip.bin");
    s.vcd = dir.at("w.vcd");
    long long fall, rise, ready;
    {
        emu::rig m{"kelvor-sim"};
        std::string err;
        ASSERT_TRUE(m.open(s, err)) << err;
        box b{m};
        m.out(0x378, 0x0A);
        m.in(0x379);  // loop-back of 1010: ACK and BUSY high, SELECT and PAPER END low
        b.put(0, 4, 13);
        b.put(1, 4, 5);
        b.put(2, 4, 10);
        b.put(3, 4, 8);  // RST from 0 V to 12 V
        m.delay(1);
        b.put(3, 4, 0);
        fall = m.now();
        m.delay(0);
        b.put(3, 4, 8);
        rise = m.now();
        m.delay(1);  // the chip is ready in the middle of it
        ready = rise + s.chip.writens;
        b.put(3, 4, 12);  // XTAL1: the counter goes to 001
        m.finish();
    }
    auto c = changes(slurp(s.vcd));
    using ch = std::vector<std::pair<long long, std::string>>;
    // The port's control lines at the level of their pins: the port inverts
    // STROBE and AUTO FEED; a register write pulls STROBE low and lets it up.
    EXPECT_EQ(c["autofd"], (ch{{0, "1"}, {3000, "0"}}));
    EXPECT_EQ(c["strobe"].size(), 1 + 2 * 7u);
    EXPECT_EQ(c["strobe"][0], (std::pair<long long, std::string>{0, "1"}));
    EXPECT_EQ(c["strobe"][1], (std::pair<long long, std::string>{5000, "0"}));
    // Status lines as the read saw them, unknown before; BUSY is inverted.
    EXPECT_EQ(c["select"], (ch{{0, "x"}, {2000, "0"}}));
    EXPECT_EQ(c["paperend"], (ch{{0, "x"}, {2000, "1"}}));
    EXPECT_EQ(c["ack"], (ch{{0, "x"}, {2000, "0"}}));
    EXPECT_EQ(c["busy"], (ch{{0, "x"}, {2000, "1"}}));
    EXPECT_EQ(c["error"], (ch{{0, "x"}, {2000, "1"}}));
    EXPECT_EQ(c["d1"][1], (std::pair<long long, std::string>{1000, "1"}));
    EXPECT_EQ(c["d1"][2], (std::pair<long long, std::string>{4000, "0"}));
    // The chip's pins: the nibbles on P1 as each register write ends, VPP,
    // the pulse, RDY low for the write time from PROG's rise, dated at its
    // end, and the counter after XTAL1.
    EXPECT_EQ(c["p1_0"].back(), (std::pair<long long, std::string>{12000, "1"}));
    EXPECT_EQ(c["p1"].back(), (std::pair<long long, std::string>{17000, "165"}));
    EXPECT_EQ(c["rst_v"], (ch{{0, "0"}, {22000, "12"}}));
    EXPECT_EQ(c["prog"], (ch{{0, "1"}, {fall, "0"}, {rise, "1"}}));
    EXPECT_EQ(c["rdy"], (ch{{0, "1"}, {rise, "0"}, {ready, "1"}}));
    EXPECT_EQ(c["addr"], (ch{{0, "0"}, {rise + 1000000 + 5000, "1"}}));
    EXPECT_EQ(c.size(), 29u) << "every variable";
}

// The replay, the waveforms and the emulated box read the port through the
// model's table of its lines, written apart from the program's on purpose;
// here the two must meet: the same lines by name, each on the same pin,
// register and bit with the same inversion, the same lines carrying the
// nibble in the same order, and so the same nibble in every status byte.
TEST(Lines, ModelAgreesWithTheDriver) {
    namespace db = emu::db25;
    ASSERT_EQ(db::nlines, nplines);
    auto model = [](const char *name) {
        for (int m = 0; m < db::nlines; m++)
            if (std::string(db::lines[m].name) == name) return m;
        return -1;
    };
    for (int l = 0; l < nplines; l++) {
        const pline &p = plines[l];
        int m = model(p.name);
        ASSERT_GE(m, 0) << p.name;
        const db::line &x = db::lines[m];
        EXPECT_EQ(x.pin, p.pin) << p.name;
        EXPECT_EQ(x.reg, p.reg) << p.name;
        EXPECT_EQ(x.bit, p.bit) << p.name;
        EXPECT_EQ(x.inv, p.inv) << p.name;
    }
    for (int j = 0; j < 4; j++) EXPECT_EQ(model(plines[lnib[j]].name), db::nib[j]) << j;
    EXPECT_EQ(model(plines[lerror].name), db::error);
    for (int s = 0; s < 256; s++) EXPECT_EQ(db::nibbleof(s), nibbleof(s)) << std::hex << s;
    EXPECT_EQ(db::boxbits, boxbits);
}
