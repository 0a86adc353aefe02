// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-sim stopped by a signal at a chosen port access (the scenario's
// signal key) all through a clear, a write with both lock bits and a
// verify: after each stop the box is safe for taking the chip out (RST not
// at 12 V, PROG high, the link idle, the neutral mode), and no PROG pulse
// begins after the signal. The box's state is read from the events of the
// run's trace, which the emulated box writes as it stores its registers.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <regex>
#include <sstream>

#include "run.h"

namespace {

// A trace as its port accesses and its register stores, each store with
// the number of port accesses made up to it.
struct store {
    long long at;  // accesses up to and including the one that made it
    int reg, value;
};

struct replay {
    long long accesses = 0;
    long long signalat = -1;  // accesses up to the signal's, -1 none
    int lastctl = -1;         // the last value written to the control register
    std::vector<store> stores;
    std::vector<int> ctlafter;  // control writes after the signal
};

replay parse(const std::string &trace) {
    replay r;
    static const std::regex acc("[0-9]+ ([oi]) ([0-9a-f]{3}) ([0-9a-f]{2})(?: \\*([0-9]+))?");
    static const std::regex reg("# [0-9]+ register ([0-3]) [a-z]+ [0-9A-F]: ([0-9A-F])");
    static const std::regex sig("# [0-9]+ signal SIG[A-Z0-9+-]+ sent");
    std::istringstream is(trace);
    std::smatch m;
    for (std::string line; std::getline(is, line);) {
        if (std::regex_match(line, m, acc)) {
            r.accesses += m[4].matched ? std::stoll(m[4]) : 1;
            if (m[1] == "o" && m[2] == "37a") {
                r.lastctl = std::stoi(m[3], nullptr, 16);
                if (r.signalat >= 0) r.ctlafter.push_back(r.lastctl);
            }
        } else if (std::regex_match(line, m, reg)) {
            r.stores.push_back({r.accesses, std::stoi(m[1]), std::stoi(m[2], nullptr, 16)});
        } else if (std::regex_match(line, m, sig)) {
            r.signalat = r.accesses;
        }
    }
    return r;
}

// Register 3: bit 3 PROG high, bit 1 RST at 0 V, bit 0 RST at 5 V; neither
// RST bit: RST at 12 V (VPP).
bool vpp(int r3) { return (r3 & 3) == 0; }
bool proglow(int r3) { return (r3 & 8) == 0; }

// The accesses that end with PROG falling: the erase, each byte, each lock bit.
std::vector<long long> falls(const replay &r) {
    std::vector<long long> v;
    int r3 = 11;
    for (auto &s : r.stores) {
        if (s.reg != 3) continue;
        if (!proglow(r3) && proglow(s.value)) v.push_back(s.at);
        r3 = s.value;
    }
    return v;
}

std::string firmware() {
    std::string f;
    for (int i = 0; i < 2048; i++) f += char((i * 13 + 5) & 0x7F);
    return f;
}

struct op {
    const char *name;
    std::vector<std::string> args;
    std::string chip;  // the image before the run
};

// A run stopped at access n by signal sig, in a folder of its own.
struct stop {
    long long n;
    int sig;
    std::unique_ptr<tmpdir> dir;
    std::unique_ptr<background> run;
};


std::unique_ptr<tmpdir> folder(const op &o, const std::string &signal) {
    auto d = std::make_unique<tmpdir>();
    d->put("s.ini", "clock = virtual\nkeys = 1000000\nimage = chip.bin\ntrace = t.trace\n" + signal);
    d->put("fw.bin", firmware());
    d->put("chip.bin", o.chip);
    return d;
}

std::vector<std::string> env(const tmpdir &d) {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path};
}

// What a stopped run must show.
void judge(const stop &s, const result &r, const std::string &trace) {
    std::string where = std::string(strsignal(s.sig)) + " at access " + std::to_string(s.n);
    SCOPED_TRACE(where);
    EXPECT_EQ(r.status, 128 + s.sig) << r.out << r.err;
    replay t = parse(trace);
    ASSERT_EQ(t.signalat, s.n);
    // The box as the signal found it, and as the run left it.
    int r0 = 0, r3 = 11, r0end = 0, r3end = 11;
    bool fell = false;
    for (auto &x : t.stores) {
        int &held = x.reg == 0 ? r0end : r3end;
        if (x.reg == 3 && x.at > s.n && !proglow(r3end) && proglow(x.value)) fell = true;
        if (x.reg == 0 || x.reg == 3) held = x.value;
        if (x.at <= s.n) r0 = r0end, r3 = r3end;
    }
    EXPECT_FALSE(fell) << "a PROG pulse began after the signal";
    EXPECT_FALSE(vpp(r3end)) << "RST left at 12 V";
    EXPECT_FALSE(proglow(r3end)) << "PROG left low";
    // A box out of rest when the signal came is put back at rest: the
    // neutral mode, RST at 5 V, PROG high, the link idle.
    bool out = vpp(r3) || proglow(r3) || r0 != 0;
    if (out) {
        EXPECT_EQ(r0end, 0);
        EXPECT_EQ(r3end, 9);
        EXPECT_EQ(t.lastctl, 2) << "the link not idle";
    }
    // Whatever the run wrote after the signal leaves the link idle.
    if (!t.ctlafter.empty()) {
        EXPECT_EQ(t.ctlafter.back(), 2);
    }
}

// Points of a run of op: evenly over all its accesses, and densely around
// each of up to four PROG falls (the first two and the last two): the
// accesses of the register write that lowers PROG and those around it.
std::vector<long long> points(const replay &full) {
    std::vector<long long> p;
    for (int k = 1; k <= 24; k++) p.push_back(full.accesses * k / 25);
    std::vector<long long> f = falls(full);
    std::vector<long long> near;
    for (size_t k = 0; k < f.size(); k++)
        if (k < 2 || k + 2 >= f.size()) near.push_back(f[k]);
    for (long long x : near)
        for (long long d = -11; d <= 2; d++) p.push_back(x + d);
    return p;
}

TEST(Stops, TheBoxIsLeftAtRestWhereverASignalComes) {
    std::string erased(2048, '\xFF');
    const op ops[] = {
        {"clear", {"c"}, firmware()},
        {"write with lock bits", {"w", "fw.bin", "/b1", "/b2"}, erased},
        {"verify", {"v", "fw.bin"}, firmware()},
    };
    for (const op &o : ops) {
        SCOPED_TRACE(o.name);
        // The whole run once, for where its accesses and pulses are.
        auto d = folder(o, "");
        result whole = spawn(KELVOR_SIM_BIN, o.args, env(*d), d->path);
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
        replay full = parse(slurp(d->at("t.trace")));
        ASSERT_GT(full.accesses, 1000);
        std::vector<long long> at = points(full);
        if (o.args[0] != "v") {
            EXPECT_GE(falls(full).size(), o.args[0] == "c" ? 1u : 4u);
        }
        // Eight runs at a time.
        for (size_t k = 0; k < at.size(); k += 8) {
            std::vector<stop> batch;
            for (size_t j = k; j < at.size() && j < k + 8; j++) {
                stop s;
                s.n = at[j];
                // Every signal that ends a run, in turn.
                const namedsig &ns = endsignals()[j % endsignals().size()];
                s.sig = ns.sig;
                s.dir = folder(o, "signal = " + ns.name + " " + std::to_string(s.n) + "\n");
                s.run = std::make_unique<background>(KELVOR_SIM_BIN, o.args, env(*s.dir), s.dir->path);
                batch.push_back(std::move(s));
            }
            for (auto &s : batch) {
                result r = s.run->end();
                judge(s, r, slurp(s.dir->at("t.trace")));
            }
        }
    }
}

}  // namespace
