// SPDX-License-Identifier: GPL-2.0-or-later
// The replay of a trace on the emulated box and chip, and its report.
#include <algorithm>
#include <cstring>
#include <map>

#include "trace.h"

namespace tr {

namespace {

// Where the box is when no scenario says it: at the port whose status is
// read most (every nibble read and ready poll reads it), 0 when nothing is
// read.
int busiest(const trace &tr) {
    std::map<int, long long> reads;
    for (const access &x : tr.a)
        if (x.in) reads[x.port] += x.n;
    int best = 0;
    long long most = 0;
    for (auto &[port, n] : reads)
        if (n > most && port > 0) most = n, best = port - 1;
    return best;
}

void write(emu::box &b, int base, const access &x) {
    if (x.port == base)
        b.data(x.value, x.t);
    else if (x.port == base + 2)
        b.control(x.value, x.t);
}

// What the chip and the box report, into the findings.
struct tally : emu::sink {
    findings &f;
    explicit tally(findings &f) : f(f) {}
    void violation(long long t, emu::viol v, const std::string &text) override {
        int k = int(v);
        f.violations++;
        if (f.kinds[k]++ == 0) {
            f.firstns[k] = t;
            f.first[k] = text;
        }
    }
    void pulse(long long w) override { f.widths.push_back(w); }
};

// The line after which the chip went in: the last time RST left 0 V
// before the first read whose nibble an empty socket would not give; 0 when
// that came before RST ever left 0 V, -1 when every read is an empty
// socket's.
long insertion(const trace &tr, const setup &su, int base) {
    emu::sink none;
    emu::box b(su.s.box, nullptr, &none);
    long rise = 0;
    for (const access &x : tr.a) {
        if (!x.in) {
            int was = b.drives().rst;
            write(b, base, x);
            if (was == emu::rst0v && b.drives().rst != emu::rst0v) rise = x.line;
        } else if (x.port == base + 1 && ((b.status(x.t) ^ x.value) & 0xF0)) {
            return rise;
        }
    }
    return -1;
}

std::string num(long long v) { return std::to_string(v); }

std::string hex2(int v) {
    char b[8];
    snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

}  // namespace

void replay(const trace &tr, const setup &su, findings &f, watcher *w) {
    f = findings{};
    for (const access &x : tr.a) (x.in ? f.reads : f.writes) += x.n;
    if (su.given)
        f.base = su.s.boxlpt >= 1 ? su.s.ports[su.s.boxlpt - 1] : 0;
    else
        f.base = busiest(tr);
    if (f.base <= 0) {
        f.base = 0;
        return;
    }
    f.inserted = su.given ? (su.s.haschip ? 0 : -1) : insertion(tr, su, f.base);

    tally k(f);
    emu::chip c(su.s.chip, &k);
    emu::box b(su.s.box, f.inserted == 0 ? &c : nullptr, &k);
    bool in = f.inserted == 0;

    // The code memory as far as the trace has shown it: a bit that is 0 in
    // the emulated chip's flash is known (an erase or a write cleared it, or
    // a read showed it); a bit that is 1 is known only when a read showed it
    // or an erase set it. Unknown bits stand at 1.
    uint8_t ones[emu::flashsize] = {};
    long long erases = 0, bytes = 0;
    bool open = false;  // a byte write's busy time not yet ended by the record
    int data = 0, ctrl = 0;  // the port's registers as written
    if (w) w->seen(0, data, ctrl, -1, b, in ? &c : nullptr);

    for (size_t i = 0; i < tr.a.size(); i++) {
        const access &x = tr.a[i];
        if (!x.in) {
            write(b, f.base, x);
            if (x.port == f.base) data = x.value;
            if (x.port == f.base + 2) ctrl = x.value;
            if (!in && f.inserted == x.line) {
                b.insert(&c, x.t);
                in = true;
                f.insertns = x.t;
            }
            if (c.erases() != erases) {
                erases = c.erases();
                memset(ones, 0xFF, sizeof ones);
            }
            if (c.writes() != bytes) {
                bytes = c.writes();
                open = true;
            }
            if (w && x.port >= f.base && x.port <= f.base + 2) w->seen(x.t, data, ctrl, -1, b, in ? &c : nullptr);
            continue;
        }
        if (x.port != f.base + 1) continue;
        if (in) {
            // RDY/BSY after a byte write: busy as long as the record shows
            // it, up to the last read of a run, which came before the next
            // access (as long after the one before as the others).
            long long last = x.t;
            if (x.n > 1 && i + 1 < tr.a.size())
                last += (long long)((long double)(tr.a[i + 1].t - x.t) * (long double)(x.n - 1) / (long double)x.n);
            if (open && (x.value & 0x08)) {
                if (c.busy(x.t)) c.busyto(x.t);
                open = false;
            } else if (open && c.ready(last)) {
                c.busyto(emu::never);
            }
            // A nibble of the code memory: its unknown bits are what it showed.
            int h = b.shows(x.t);
            const emu::pins &p = c.now();
            if (h && p.mode == emu::mread && p.rst != emu::rst0v && (c.lock & 3) != 3) {
                int shown = ((x.value >> 4) ^ 8) & 15;
                int bits = h == 1 ? shown : shown << 4, mask = h == 1 ? 0x0F : 0xF0;
                uint8_t &cell = c.flash[c.addr];
                int unknown = mask & cell & ~ones[c.addr];
                cell = uint8_t((cell & ~unknown) | (bits & unknown));
                ones[c.addr] |= uint8_t(bits & unknown);
            }
        }
        int want = b.status(x.t);
        f.compared += x.n;
        if ((want ^ x.value) & boxbits) {
            f.differ += x.n;
            if (f.diffs.size() < maxdiffs) f.diffs.push_back({x.line, x.n, x.value, want});
        }
        if (w) w->seen(x.t, data, ctrl, x.value, b, in ? &c : nullptr);
    }
}

std::string report(const std::string &file, const trace &tr, const findings &f) {
    std::string s = "trace " + file + ": " + num(tr.lines) + " lines, " + num(f.writes) + " port writes, " +
                    num(f.reads) + " port reads\n";
    if (!f.base) {
        s += "box: none (no status reads)\n";
    } else {
        char b[16];
        snprintf(b, sizeof b, "%03x", f.base);
        s += std::string("box: on port ") + b + ", chip " +
             (f.inserted < 0    ? std::string("never in the socket")
              : f.inserted == 0 ? std::string("in the socket from the start")
                                : "in the socket from line " + num(f.inserted) + " (" + num(f.insertns) + " ns)") +
             "\n";
    }
    if (!f.violations) {
        s += "timing violations: none\n";
    } else {
        s += "timing violations: " + num(f.violations) + "\n";
        for (int k = 0; k < int(emu::viol::count); k++) {
            if (!f.kinds[k]) continue;
            s += std::string("  ") + emu::violkey(emu::viol(k)) + " " + num(f.kinds[k]) + " (" +
                 emu::violtext(emu::viol(k)) + "), first at " + num(f.firstns[k]) + " ns: " + f.first[k] + "\n";
        }
    }
    std::vector<long long> w = f.widths;
    if (w.empty()) {
        s += "PROG pulses of byte writes: none\n";
    } else {
        long long p50 = emu::percentile(w, 50), p99 = emu::percentile(w, 99);
        auto mm = std::minmax_element(w.begin(), w.end());
        s += "PROG pulses of byte writes: " + num((long long)w.size()) + ", low min " + num(*mm.first) +
             " ns, median " + num(p50) + " ns, p99 " + num(p99) + " ns, max " + num(*mm.second) + " ns\n";
    }
    if (!f.differ) {
        s += "reads that differ from the emulated box: none\n";
    } else {
        s += "reads that differ from the emulated box:\n";
        std::vector<long> ns;
        for (const diff &d : f.diffs) ns.push_back(d.line);
        std::vector<std::string> text = linesof(file, ns);
        for (size_t j = 0; j < f.diffs.size(); j++)
            s += "  line " + num(f.diffs[j].line) + ": " + text[j] + "; the box shows " + hex2(f.diffs[j].want) +
                 "\n";
        s += "  " + num(f.differ) + " read" + (f.differ > 1 ? "s" : "") + " in all\n";
    }
    s += f.clean() ? "clean\n" : "not clean\n";
    return s;
}

}  // namespace tr
