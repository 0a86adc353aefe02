// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-sim under what comes from outside a run: fatal signals at any
// point, SIGKILL, a second run on the same chip, files that cannot be
// written completely, and a chip wait with nobody at the keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "emu/scenario.h"
#include "run.h"
#include "sim/machine.h"

namespace {

// A firmware image without FFh, so that every byte gets its pulse.
std::string firmware() {
    std::string f;
    for (int i = 0; i < 2048; i++) f += char((i * 7 + 1) & 0x7F);
    return f;
}

std::set<std::string> names(const std::map<std::string, long long> &m) {
    std::set<std::string> s;
    for (auto &x : m) s.insert(x.first);
    return s;
}

std::vector<std::string> env(const tmpdir &d) {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path,
            "XDG_STATE_HOME=" + d.at("state")};
}

// Every signal that ends a run, in the middle of a write (sent at a port
// access well inside it, while the emulated machine is at work): the
// chip's state at that moment is written back (the bytes programmed so
// far), the trace and the statistics are complete, and the run ends by the
// signal.
TEST(Signals, MidWriteTheChipsStateIsWrittenBack) {
    for (const namedsig &ns : endsignals()) {
        int sig = ns.sig;
        SCOPED_TRACE(ns.name);
        tmpdir d;
        d.put("s.ini", std::string("clock = virtual\nkeys = 1000000\nimage = chip.bin\ntrace = t.trace\nstats = stats.txt\n") +
                           "signal = " + ns.name + " 700000\n");
        d.put("fw.bin", firmware());
        d.put("chip.bin", std::string(2048, '\xFF'));
        result r = spawn(KELVOR_SIM_BIN, {"w", "fw.bin"}, env(d), d.path);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("successful"), std::string::npos) << r.out;
        auto st = figures(slurp(d.at("stats.txt")));
        EXPECT_EQ(names(st), names(figures(sim::machine().stats()))) << "every figure";
        long long b = st["byte_writes"];
        EXPECT_GT(b, 0x100);
        EXPECT_LT(b, 2048);
        std::string img = slurp(d.at("chip.bin"));
        ASSERT_EQ(img.size(), 2048u);
        EXPECT_EQ(img.substr(0, b), firmware().substr(0, b));
        EXPECT_EQ(img.substr(b), std::string(2048 - b, '\xFF'));
        // The trace ends with a whole line, after the last byte written.
        std::string trace = slurp(d.at("t.trace"));
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), '\n');
        std::smatch m;
        std::string last;
        for (auto i = trace.cbegin(); std::regex_search(i, trace.cend(), m, std::regex(": byte ([0-9A-F]{3}) = "));
             i = m.suffix().first)
            last = m[1];
        EXPECT_EQ(std::stol(last, nullptr, 16), b - 1);
        EXPECT_EQ(listing(d.path), (std::set<std::string>{"chip.bin", "fw.bin", "s.ini", "stats.txt", "t.trace"}));
    }
}

// A signal that the run was started with ignored stays ignored: the
// scenario's signal comes in the middle of the write, and the write goes on
// to its end. The shell that starts the run ignores it by its number.
TEST(Signals, IgnoredAtStartStaysIgnored) {
    for (int sig : {SIGPWR, SIGSYS, SIGRTMIN + 3, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        tmpdir d;
        d.put("s.ini", std::string("clock = virtual\nkeys = 1000000\nimage = chip.bin\n") + "signal = " +
                           emu::signame(sig) + " 700000\n");
        d.put("fw.bin", firmware());
        d.put("chip.bin", std::string(2048, '\xFF'));
        std::string sh = "trap '' " + std::to_string(sig) + "; exec " + KELVOR_SIM_BIN + " w fw.bin";
        result r = spawn("/bin/sh", {"-c", sh}, env(d), d.path);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("successful"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(d.at("chip.bin")), firmware());
    }
}

// A signal while the program waits outside the emulated machine, here for
// the end of the write's file, a FIFO whose writer has given its bytes but
// keeps it open: the run ends at once by it, with the chip as it was.
TEST(Signals, WhileTheProgramWaitsForAFile) {
    tmpdir d;
    d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\nstats = stats.txt\n");
    std::string before(2048, '\xFF');
    d.put("chip.bin", before);
    ASSERT_EQ(mkfifo(d.at("fw.fifo").c_str(), 0644), 0);
    background run(KELVOR_SIM_BIN, {"wv", "fw.fifo"}, env(d), d.path);
    std::string fw = firmware();
    int w = open(d.at("fw.fifo").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, fw.data(), fw.size()), 2048);
    const std::string atload = "Loading file 'fw.fifo' ... ";
    for (int k = 0; k < 3000 && run.outsofar().find(atload) == std::string::npos; k++) usleep(10000);
    usleep(100000);
    kill(run.pid, SIGTERM);
    result r = run.end();
    close(w);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_NE(r.out.find(atload), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(d.at("chip.bin")), before);
    EXPECT_EQ(figures(slurp(d.at("stats.txt")))["byte_writes"], 0);
}

// SIGKILL cannot be answered: the run's own changes are lost, the image is
// as it was before the run, whole, and nothing is left beside it.
TEST(Signals, KillLosesTheRunNeverTheImage) {
    tmpdir d;
    d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\nsignal = KILL 700000\n");
    d.put("fw.bin", firmware());
    std::string before(2048, '\xFF');
    before[5] = 0x55;
    d.put("chip.bin", before);
    EXPECT_EQ(spawn(KELVOR_SIM_BIN, {"w", "fw.bin"}, env(d), d.path).status, 128 + SIGKILL);
    EXPECT_EQ(slurp(d.at("chip.bin")), before);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"chip.bin", "fw.bin", "s.ini"}));
}

// A production run that dies while it writes the second chip, by SIGKILL
// or by SIGTERM: the log holds the first chip's line, whole; SIGKILL leaves
// nothing of the second, SIGTERM its line with the verdict interrupted in
// the write, and a line on standard error that says what the chip holds.
TEST(Signals, DeathInTheSecondChipKeepsTheFirstChipsLogLine) {
    // The accesses of the whole batch, then a signal at seven eighths of
    // them: inside the second chip's write, which is most of its accesses.
    long long total;
    {
        tmpdir d;
        d.put("s.ini", "clock = virtual\nkeys = 1000000\nchips = c1.bin c2.bin\nstats = stats.txt\n");
        d.put("fw.bin", firmware());
        d.put("c1.bin", std::string(2048, '\xFF'));
        d.put("c2.bin", std::string(2048, '\xFF'));
        ASSERT_EQ(spawn(KELVOR_SIM_BIN, {"--repeat=2", "w", "fw.bin"}, env(d), d.path).status, 0);
        auto f = figures(slurp(d.at("stats.txt")));
        total = f["port_writes"] + f["port_reads"];
    }
    for (const char *sig : {"KILL", "TERM"}) {
        SCOPED_TRACE(sig);
        tmpdir d;
        d.put("s.ini", std::string("clock = virtual\nkeys = 1000000\nchips = c1.bin c2.bin\nsignal = ") + sig + " " +
                           std::to_string(total - total / 8) + "\n");
        d.put("fw.bin", firmware());
        d.put("c1.bin", std::string(2048, '\xFF'));
        d.put("c2.bin", std::string(2048, '\xFF'));
        d.put("log.jsonl", "{\"before\":1}\n");
        result r = spawn(KELVOR_SIM_BIN, {"--repeat", "--log=log.jsonl", "w", "fw.bin"}, env(d), d.path);
        EXPECT_EQ(r.status, 128 + (sig[0] == 'K' ? SIGKILL : SIGTERM));
        EXPECT_NE(r.out.find("Chip 1: passed."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Chip 2:"), std::string::npos) << r.out;
        std::string log = slurp(d.at("log.jsonl"));
        std::string first = "\\{\"time\":\"[^\"]+\",\"chip\":1,[^\n]*\"verdict\":\"passed\",\"seconds\":[0-9.]+,[^\n]*\\}\n";
        std::string second = "\\{\"time\":\"[^\"]+\",\"chip\":2,[^\n]*\"verdict\":\"interrupted\",\"seconds\":[0-9.]+,"
                             "\"step\":\"write\",[^\n]*\\}\n";
        EXPECT_TRUE(std::regex_match(log, std::regex("\\{\"before\":1\\}\n" + first + (sig[0] == 'K' ? "" : second))))
            << log;
        if (sig[0] == 'T') {
            EXPECT_EQ(r.err, "kelvor: chip 2 was cut off in its write: it is half written: run cwv again\n");
        }
    }
}


// A second run on the chip that a run holds, also through a link to its
// image, is refused once its command line is accepted and makes nothing;
// the help, the version, a refused command line and a log that cannot be
// opened run meanwhile and leave the chip alone; once the first is over, it
// runs.
TEST(OneRun, ASecondRunOnTheSameChipIsRefused) {
    tmpdir d;
    // A chip whose device code never comes: the first run waits.
    d.put("s.ini", "clock = virtual\nimage = chip.bin\nsignature = 1E 00 FF\n");
    d.put("b.ini", "clock = virtual\nkeys = 1000000\nimage = link.bin\ntrace = b.trace\nstats = b.stats\n");
    ASSERT_EQ(symlink("chip.bin", d.at("link.bin").c_str()), 0);
    background first(KELVOR_SIM_BIN, {"c"}, env(d), d.path);
    for (int k = 0; k < 500 && !holdslock(first.pid); k++) usleep(10000);
    ASSERT_TRUE(holdslock(first.pid));
    std::vector<std::string> e = env(d);
    e[2] = "KELVOR_SIM=" + d.at("b.ini");
    result second = spawn(KELVOR_SIM_BIN, {"c"}, e, d.path);
    EXPECT_EQ(second.status, 15);
    EXPECT_NE(second.out.find("Programmer v"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Looking"), std::string::npos) << second.out;
    EXPECT_EQ(second.err, "kelvor-sim: " + d.path + "/chip.bin: the chip is in use by another run of kelvor-sim\n");
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"b.ini", "chip.bin", "link.bin", "s.ini"}));
    struct {
        std::vector<std::string> args;
        int status;
    } others[] = {{{"--help"}, 0},         {{"--version"}, 0}, {{"/?"}, 0},
                  {{"x"}, 15},             {{"w"}, 15},        {{"r", "a", "--fill=XYZ"}, 15},
                  {{"c", "--log=no/such/log.jsonl"}, 15}};
    for (auto &o : others) {
        result r = spawn(KELVOR_SIM_BIN, o.args, e, d.path);
        EXPECT_EQ(r.status, o.status) << o.args[0] << r.out;
        EXPECT_EQ(r.err.find("in use"), std::string::npos) << o.args[0] << r.err;
    }
    EXPECT_TRUE(holdslock(first.pid));
    kill(first.pid, SIGTERM);
    EXPECT_EQ(first.end().status, 128 + SIGTERM);
    EXPECT_EQ(slurp(d.at("chip.bin")), std::string(2048, '\xFF'));
    second = spawn(KELVOR_SIM_BIN, {"c"}, e, d.path);
    EXPECT_EQ(second.status, 0) << second.err;
}


// The kernel decides whether a link to the image is followed: with
// fs.protected_symlinks set, another user's link in a sticky folder that
// anyone may write to is refused at the open, and the root-owned file it
// names keeps its content; root's own link there is followed and the file
// it names is written. Where the machine does not let the test set the
// switch, the platform's seam test covers the rule.
TEST(ImageLinks, ProtectedSymlinksHaveTheirSay) {
    protectedlinks knob;
    if (!knob.set) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    tmpdir d;
    d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = st/chip.bin\n");
    d.put("fw.bin", firmware());
    std::string before(2048, '\xFF');
    d.put("victim.bin", before);
    ASSERT_EQ(chmod(d.at("victim.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(d.at("st").c_str(), 01777), 0);
    ASSERT_EQ(chmod(d.at("st").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../victim.bin", d.at("st/chip.bin").c_str()), 0);
    ASSERT_EQ(lchown(d.at("st/chip.bin").c_str(), 65534, 65534), 0);
    result r = spawn(KELVOR_SIM_BIN, {"w", "fw.bin"}, env(d), d.path);
    EXPECT_EQ(r.status, 15);
    EXPECT_EQ(r.err, "kelvor-sim: " + d.at("s.ini") + ": bad value for key 'image': cannot read " + d.at("st/chip.bin") +
                         ": Permission denied\n");
    EXPECT_EQ(slurp(d.at("victim.bin")), before);
    EXPECT_EQ(listing(d.at("st")), std::set<std::string>{"chip.bin"});
    ASSERT_EQ(lchown(d.at("st/chip.bin").c_str(), 0, 0), 0);
    r = spawn(KELVOR_SIM_BIN, {"w", "fw.bin"}, env(d), d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d.at("victim.bin")), firmware());
}

// A read saved past the file size limit (ulimit -f), with SIGXFSZ in its
// default action: the write fails with EFBIG as any write error, a create
// failure with its prompt, and the old file stays whole, replaced (no
// temporary file left) or written in place (two names: the room is found
// missing before the first byte). No name can follow: status 15.
TEST(WriteErrors, SavePastTheFileSizeLimit) {
    for (bool twonames : {false, true}) {
        SCOPED_TRACE(twonames ? "in place" : "replaced");
        tmpdir d;
        d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\n");
        d.put("chip.bin", firmware());
        std::string old = ":0100000055AA\n:00000001FF\n";
        d.put("a.hex", old);
        std::set<std::string> names{"a.hex", "chip.bin", "s.ini"};
        if (twonames) {
            ASSERT_EQ(link(d.at("a.hex").c_str(), d.at("b.hex").c_str()), 0);
            names.insert("b.hex");
        }
        result r = spawn("/bin/sh", {"-c", "ulimit -f 2; trap - XFSZ; exec \"$0\" r a.hex", KELVOR_SIM_BIN}, env(d),
                         d.path);
        EXPECT_EQ(r.status, 15) << r.err;
        EXPECT_NE(r.out.find("Reading chip ... done.\nCannot create file 'a.hex'.\nEnter file name to save : \n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(slurp(d.at("a.hex")), old);
        if (twonames) {
            EXPECT_EQ(slurp(d.at("b.hex")), old);
        }
        EXPECT_EQ(listing(d.path), names);
    }
}

// A file past the file size limit: one stderr line, status 15.
//   - An image that cannot be written back completely, SIGXFSZ ignored:
//     the old image whole, nothing left beside it.
//   - A trace that grows past the limit in the middle of the run, SIGXFSZ
//     in its default action: the write fails as any write can, the run goes
//     on to its end and writes the chip back, then says that the trace
//     could not be written.
TEST(WriteErrors, PastTheFileSizeLimit) {
    struct {
        const char *keys, *shell, *fails;
        char chip;  // what the chip's image holds after the run
        std::set<std::string> files;
        size_t tracesize;
    } rows[] = {
        {"", "ulimit -f 2; trap '' XFSZ", "chip.bin", '\xFF', {"chip.bin", "fw.bin", "s.ini"}, 0},
        {"trace = t.trace\n", "ulimit -f 8; trap - XFSZ", "t.trace", '\x5A', {"chip.bin", "fw.bin", "s.ini", "t.trace"},
         4096},
    };
    for (auto &w : rows) {
        SCOPED_TRACE(w.fails);
        tmpdir d;
        d.put("s.ini", std::string("clock = virtual\nkeys = 1000000\nimage = chip.bin\n") + w.keys);
        d.put("fw.bin", std::string(2048, '\x5A'));
        d.put("chip.bin", std::string(2048, '\xFF'));
        result r = spawn("/bin/sh", {"-c", std::string(w.shell) + "; exec \"$0\" w fw.bin", KELVOR_SIM_BIN}, env(d),
                         d.path);
        EXPECT_EQ(r.status, 15);
        EXPECT_NE(r.out.find("successful (verified)."), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "kelvor-sim: cannot write " + d.path + "/" + w.fails + ": File too large\n");
        EXPECT_EQ(slurp(d.at("chip.bin")), std::string(2048, w.chip));
        EXPECT_EQ(listing(d.path), w.files);
        if (w.tracesize) {
            EXPECT_EQ(slurp(d.at("t.trace")).size(), w.tracesize);
        }
    }
}

// Standard input, output or error closed when the run starts: each gets
// /dev/null before anything is opened, so the banner goes nowhere instead
// of into the chip's new image, and the summary of the timing violations
// (reads before the nibble settles) not into the trace.
TEST(Descriptors, AClosedOneIsNoFileOfTheRun) {
    for (const char *shut : {">&-", "2>&-", "<&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(shut);
        tmpdir d;
        d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\ntrace = t.trace\nsettle_us = 100\n");
        result r = spawn("/bin/sh", {"-c", std::string("exec \"$0\" c ") + shut, KELVOR_SIM_BIN}, env(d), d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(d.at("chip.bin")), std::string(2048, '\xFF'));
        std::string trace = slurp(d.at("t.trace"));
        EXPECT_EQ(trace.find("timing violation"), std::string::npos);
        EXPECT_EQ(trace.find("Terminated"), std::string::npos);
        EXPECT_EQ(listing(d.path), (std::set<std::string>{"chip.bin", "s.ini", "t.trace"}));
    }
}

// A report on standard output that cannot be written (a full disk, here
// /dev/full) is no success: one line on stderr, status 15, in both
// programs; kelvor-sim still writes its chip back.
TEST(WriteErrors, StandardOutputThatCannotBeWritten) {
    struct {
        const char *bin;
        const char *args;
    } runs[] = {{KELVOR_SIM_BIN, "c"}, {KELVOR_BIN, "--version"}, {KELVOR_BIN, "--help"}};
    for (auto &c : runs) {
        SCOPED_TRACE(std::string(c.bin) + " " + c.args);
        tmpdir d;
        d.put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\n");
        d.put("chip.bin", firmware());
        result r = spawn("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.args + " >/dev/full", c.bin}, env(d), d.path);
        EXPECT_EQ(r.status, 15);
        EXPECT_EQ(r.err, "kelvor: cannot write standard output: No space left on device\n");
        if (c.bin == std::string(KELVOR_SIM_BIN)) {
            EXPECT_EQ(slurp(d.at("chip.bin")), std::string(2048, '\xFF'));
        }
    }
}

// A record (trace, statistics or waveforms) that is a FIFO, read or not,
// is refused at once: its open and its writes would wait for a reader while
// the run holds its signals off. One stderr line, status 15, nothing made.
TEST(Records, AFifoIsRefusedAtOnce) {
    for (const char *key : {"trace", "stats", "vcd"}) {
        for (bool reader : {false, true}) {
            SCOPED_TRACE(std::string(key) + (reader ? ", read" : ", not read"));
            tmpdir d;
            d.put("s.ini", std::string("clock = virtual\nkeys = 1000000\nimage = chip.bin\n") + key + " = r.fifo\n");
            ASSERT_EQ(mkfifo(d.at("r.fifo").c_str(), 0644), 0);
            int rd = reader ? open(d.at("r.fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
            result r = spawn(KELVOR_SIM_BIN, {"c"}, env(d), d.path);
            if (rd >= 0) close(rd);
            EXPECT_EQ(r.status, 15);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "kelvor-sim: " + d.at("s.ini") + ": bad value for key '" + key + "': cannot write " +
                                 d.at("r.fifo") + ": not a regular file or a device\n");
            EXPECT_EQ(listing(d.path), (std::set<std::string>{"r.fifo", "s.ini"}));
        }
    }
}

// The virtual clock with nobody at the keys and no chip: the chip wait goes
// at the real clock's pace, not as fast as the processor can.
TEST(VirtualClock, AChipWaitNoKeyCanEndWaitsInRealTime) {
    for (const char *keys : {"", "keys = 0\n"}) {
        SCOPED_TRACE(keys);
        tmpdir d;
        d.put("s.ini", std::string("clock = virtual\nchip = none\nstats = stats.txt\n") + keys);
        background run(KELVOR_SIM_BIN, {"c"}, env(d), d.path);
        usleep(1500000);
        kill(run.pid, SIGTERM);
        result r = run.end();
        EXPECT_EQ(r.status, 128 + SIGTERM);
        // A pass of the wait is about 145 ms of the program's delays.
        size_t passes = 0;
        for (size_t p = 0; (p = r.out.find("Looking for chip", p)) != std::string::npos; p++) passes++;
        EXPECT_GE(passes, 3u);
        EXPECT_LE(passes, 30u);
        long long elapsed = figures(slurp(d.at("stats.txt")))["elapsed_ns"];
        EXPECT_GT(elapsed, 500000000LL);
        EXPECT_LT(elapsed, 5000000000LL);
    }
}

}  // namespace
