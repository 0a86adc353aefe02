// SPDX-License-Identifier: GPL-2.0-or-later
// The program's port sequences as the emulated PC records them: the link
// transactions, the presence test on each port, the signature read and the
// pauses of the chip wait, read back from the trace of kelvor-sim runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "lnk.h"
#include "run.h"

namespace {

struct access {
    long long t;
    std::string what;  // "o 37a 02", or "i 379" for a read
    char op;
    int port, value;
};

std::string what(char op, int port, int v) {
    char b[16];
    if (op == 'o')
        snprintf(b, sizeof b, "o %03x %02x", port, v);
    else
        snprintf(b, sizeof b, "i %03x", port);
    return b;
}

std::vector<access> accesses(const std::string &trace) {
    std::vector<access> v;
    std::istringstream is(trace);
    for (std::string line; std::getline(is, line);) {
        if (line.empty() || line[0] == '#') continue;
        long long t;
        char op;
        int port, val;
        if (sscanf(line.c_str(), "%lld %c %x %x", &t, &op, &port, &val) != 4) {
            ADD_FAILURE() << "bad trace line: " << line;
            continue;
        }
        v.push_back({t, what(op, port, val), op, port, val});
    }
    return v;
}

// The first n link moves of the accesses from index from on, on the port at
// base.
std::vector<lnk::move> moves(const std::vector<access> &a, size_t from, size_t n, int base) {
    std::vector<lnk::acc> s;
    for (size_t k = from; k < a.size(); k++) s.push_back({a[k].op, a[k].port - base, a[k].value});
    std::vector<lnk::move> m;
    for (size_t k = 0; m.size() < n;) {
        lnk::move x;
        size_t len = lnk::decode(s, k, x);
        if (!len) {
            ADD_FAILURE() << "no link move at access " << from + k;
            break;
        }
        m.push_back(x);
        k += len;
    }
    return m;
}

// The accesses the link makes on the port at base b (the trace has no
// pauses).
struct link {
    int b;
    std::vector<std::string> seq;
    explicit link(int base) : b(base) {}
    link &add(const std::vector<lnk::acc> &s) {
        for (auto &x : s)
            if (x.op != 'd') seq.push_back(what(x.op, b + x.reg, x.v));
        return *this;
    }
    link &eset(int p, int c, int v) { return add(lnk::eset(p, c, v)); }
    link &eget(int p) { return add(lnk::eget(p)); }
    link &egetd() { return eget(1).eget(2); }
    link &tick() { return eset(3, 8, 4).eset(3, 12, 11); }  // XTAL1 up, then down
    link &loopfail() {  // the presence test on a port that does not loop back
        return add({{'o', 2, 2}, {'o', 0, 5}, {'i', 1, -1}});
    }
    link &xinit() {
        add({{'o', 2, 2}, {'o', 0, 5}, {'i', 1, -1}, {'o', 0, 10}, {'i', 1, -1}});
        return egetd().eset(0, 4, 0).eset(3, 4, 9);
    }
    link &then(const link &o) {  // another port's accesses after these
        seq.insert(seq.end(), o.seq.begin(), o.seq.end());
        return *this;
    }
    link &getsign() {
        eset(3, 4, 11).eset(3, 4, 9).eset(0, 4, 0);
        for (int k = 0; k < 3; k++) egetd().tick();
        return eset(0, 4, 0).eset(3, 4, 11);
    }
};

class Sequences : public testing::Test {
protected:
    tmpdir dir;
    std::vector<access> run(const std::string &scenario, std::vector<std::string> args, result *res = nullptr) {
        dir.put("s.ini", "clock = virtual\ntrace = t.txt\nimage = chip.bin\n" + scenario);
        result r = runsim(args, {"KELVOR_SIM=" + dir.path + "/s.ini"}, dir.path);
        if (res) *res = r;
        return accesses(slurp(dir.path + "/t.txt"));
    }
    static std::vector<std::string> whats(const std::vector<access> &a, size_t from, size_t n) {
        std::vector<std::string> w;
        for (size_t k = from; k < from + n && k < a.size(); k++) w.push_back(a[k].what);
        return w;
    }
};

TEST_F(Sequences, PresenceTestThenThreeSignatureReads) {
    result r;
    auto a = run("", {"c"}, &r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    link l{0x378};
    l.xinit();
    size_t x = l.seq.size();
    l.getsign();
    size_t g = l.seq.size() - x;
    l.getsign().getsign();
    ASSERT_GE(a.size(), l.seq.size());
    EXPECT_EQ(whats(a, 0, l.seq.size()), l.seq);
    EXPECT_EQ(a[2].value, 0xDF) << "loop-back of 5";
    EXPECT_EQ(a[4].value, 0x2F) << "loop-back of 10";

    // Pauses: 20 ms after the first write of each signature read, 25 ms
    // after its third, 100 ms between the reads of the chip wait.
    for (int pass = 0; pass < 3; pass++) {
        size_t s = x + pass * g;
        EXPECT_GE(a[s + 5].t - a[s + 4].t, 20000000) << pass;
        EXPECT_GE(a[s + 15].t - a[s + 14].t, 25000000) << pass;
        if (pass < 2) {
            EXPECT_GE(a[s + g].t - a[s + g - 1].t, 100000000) << pass;
        }
        // The three bytes at signature addresses 0, 1, 2, nibbles low then
        // high: after the three writes of the entry, each byte's two reads
        // and then the counter's two writes.
        std::vector<lnk::move> m = moves(a, s, 3 + 3 * 4, 0x378);
        ASSERT_EQ(m.size(), 15u);
        int bytes[3];
        for (int k = 0; k < 3; k++) bytes[k] = m[3 + 4 * k].v | m[4 + 4 * k].v << 4;
        EXPECT_EQ(bytes[0], 0x1E);
        EXPECT_EQ(bytes[1], 0x21);
        EXPECT_EQ(bytes[2], 0xFF);
    }
}

TEST_F(Sequences, ReadPauseOfEveryNibbleRead) {
    auto a = run("", {"c"});
    int reads = 0;
    for (size_t k = 1; k + 1 < a.size(); k++) {
        if (a[k].what != "i 379" || a[k - 1].what != "o 37a 01") continue;
        reads++;
        EXPECT_GE(a[k].t - a[k - 1].t, 5 * d0ns) << "at " << a[k].t;
        EXPECT_EQ(a[k + 1].what, "o 37a 02");
    }
    EXPECT_GT(reads, 2 * 2048);
}

TEST_F(Sequences, PortsTriedInTurn) {
    struct {
        const char *scenario;
        std::vector<std::string> args;
        std::vector<std::string> want;  // the whole search's accesses up to the box's rest state
    } rows[] = {
        // No box on LPT1: its test stops after the first comparison; LPT2 answers.
        {"ports = 378 278 0 0\nbox = 2\n", {"c"}, link(0x378).loopfail().then(link(0x278).xinit()).seq},
        // /P2 with the box on LPT1: only LPT2 is tested.
        {"ports = 378 278 0 0\nbox = 1\n", {"c", "/p2"}, link(0x278).loopfail().seq},
        // /P2 without LPT2: no port is touched at all.
        {"ports = 378 0 0 0\n", {"c", "/p2"}, {}},
        // The search stops at the empty LPT3 entry; LPT4 is never tried.
        {"ports = 378 278 0 3BC\nbox = 4\n", {"c"}, link(0x378).loopfail().then(link(0x278).loopfail()).seq},
        // No supply: the box does not loop back.
        {"power = off\n", {"c"}, link(0x378).loopfail().seq},
    };
    for (auto &w : rows) {
        result r;
        auto a = run(w.scenario, w.args, &r);
        EXPECT_EQ(whats(a, 0, w.want.size()), w.want) << w.scenario;
        if (r.status == 15) {
            EXPECT_EQ(a.size(), w.want.size()) << w.scenario << "nothing after the search";
        } else {
            EXPECT_EQ(r.status, 0) << w.scenario << r.out;
        }
    }
}

TEST_F(Sequences, EventsOfTheSignatureRead) {
    run("", {"c"});
    std::string t = slurp(dir.path + "/t.txt");
    // The mode and the counter reset the chip sees in each signature read.
    size_t k = t.find("# ");
    ASSERT_NE(k, std::string::npos);
    EXPECT_NE(t.find("mode 0 (read signature)"), std::string::npos);
    EXPECT_NE(t.find("RST 5 V: address counter reset to 000"), std::string::npos);
    EXPECT_NE(t.find("mode 2 (chip erase)"), std::string::npos);
    EXPECT_NE(t.find("chip erased, lock bits cleared"), std::string::npos);
}

}  // namespace
