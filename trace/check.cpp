// SPDX-License-Identifier: GPL-2.0-or-later
// The replay of a trace on the emulated box and chip, and its report.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "emu/db25.h"
#include "trace.h"

namespace tr {

namespace {

namespace db25 = emu::db25;

// Where the box is when no scenario says it: at the port whose status is
// read most (every nibble read and ready poll reads it), 0 when nothing is
// read.
int busiest(const source &src) {
    int best = 0;
    long long most = 0;
    for (int port = 1; port < int(src.portreads.size()); port++)
        if (src.portreads[port] > most) most = src.portreads[port], best = port - 1;
    return best;
}

void write(emu::box &b, int base, const access &x) {
    if (x.port == base + db25::data)
        b.data(x.value, x.t);
    else if (x.port == base + db25::control)
        b.control(x.value, x.t);
}

// What the chip and the box report, into the findings.
struct tally : emu::sink {
    findings &f;
    explicit tally(findings &out) : f(out) {}
    void violation(long long t, emu::viol v, const std::string &text) override {
        int k = int(v);
        f.violations++;
        if (f.kinds[k]++ == 0) {
            f.firstns[k] = t;
            f.first[k] = text;
        }
    }
    void pulse(long long w) override { f.widths.add(w); }
};

// The lines after which chips went out of the socket and in, in turn, from
// a socket that holds a chip at the start (in) or not, with ins chips still
// to go in, at most most of them: a person takes a chip out and puts the
// next in while the program holds RST at 0 V between its signature reads. A
// chip went out at the last rise of RST from 0 V before the first signature
// read that shows an empty socket where the chip would show its own; the
// next went in at the last rise before the first read that an empty socket
// would not give (0 when that came before RST ever left 0 V). Once the last
// has gone out the socket stays empty.
//
// A chip swapped for the next without the socket ever reading empty is
// found as the program finds it: once the program has worked on the chip
// (a write, an erase, a lock bit, or a read past its first bytes, as the
// emulated person takes it) and read its signature again, a read of its
// first bytes that shows what the chip cannot hold (a bit the emulated chip
// knows, from its writes, its erase or an earlier read, the other way)
// is the next chip's: the one went out and the next went in at the last
// rise of RST from 0 V before that read.
std::vector<long> swaps(source &src, const setup &su, int base, bool in, size_t ins, size_t most, std::string &err) {
    std::vector<long> at;
    emu::sink none;
    std::vector<std::unique_ptr<emu::chip>> chips;
    chips.push_back(std::make_unique<emu::chip>(emu::chipof(su.s, 0), &none));
    emu::chip *c = chips.back().get();
    emu::box full(su.s.box, c, &none), empty(su.s.box, nullptr, &none);
    uint8_t ones[emu::flashmax] = {};  // bits a read showed 1, or an erase set
    long long erases = 0;
    bool worked = false, done = false;  // done: worked on, and its signature read since
    long rise = 0;
    if (!src.rewind(err)) return at;
    for (access x; at.size() < most && src.next(x, err);) {
        if (!x.in) {
            int was = empty.drives().rst;
            write(full, base, x);
            write(empty, base, x);
            if (was == emu::rst0v && empty.drives().rst != emu::rst0v) rise = x.line;
            const emu::pins &p = c->now();
            bool code = p.mode == emu::mread || p.mode == emu::mwrite || p.mode == emu::merase ||
                        p.mode == emu::mlock1 || p.mode == emu::mlock2;
            if (p.rst != emu::rst0v && code && (p.mode != emu::mread || c->addr >= emu::lookbytes))
                worked = true, done = false;
            if (c->erases() != erases) {
                erases = c->erases();
                memset(ones, 0xFF, sizeof ones);
            }
            continue;
        }
        if (x.port != base + db25::status) continue;
        int v = db25::nibbleof(x.value), e = db25::nibbleof(empty.status(x.t));
        const emu::pins &p = c->now();
        if (in && worked && p.mode == emu::msig && p.rst == emu::rst5v && c->addr == 1) done = true;
        int h = full.shows(x.t);
        if (in && h && p.mode == emu::mread && p.rst != emu::rst0v && (c->lock & 3) != 3 &&
            c->addr < emu::lookbytes) {
            int shift = h == 1 ? 0 : 4;
            uint8_t &cell = c->flash[c->addr];
            int held = (cell >> shift) & 0xF, known = ((~cell | ones[c->addr]) >> shift) & 0xF;
            if (done && ins > 0 && ((v ^ held) & known)) {
                at.push_back(rise);
                at.push_back(rise);
                ins--;
                chips.push_back(std::make_unique<emu::chip>(emu::chipof(su.s, chips.size()), &none));
                c = chips.back().get();
                full.insert(c, x.t);
                memset(ones, 0, sizeof ones);
                erases = 0;
                worked = done = false;
                continue;
            }
            // What the read shows of bits not yet known.
            int unknown = 0xF & ~known;
            cell = uint8_t((cell & ~(unknown << shift)) | ((v & unknown) << shift));
            ones[c->addr] |= uint8_t((v & unknown) << shift);
        }
        if (in && v == e && p.mode == emu::msig && p.rst != emu::rst0v && db25::nibbleof(full.status(x.t)) != v) {
            at.push_back(rise);
            in = false;
        } else if (!in && v != e && ins > 0) {
            at.push_back(rise);
            in = true;
            ins--;
            worked = done = false;
        }
    }
    return at;
}

// Without a scenario, the line after which the chip went in, -1 when every
// read is an empty socket's.
long insertion(source &src, const setup &su, int base, std::string &err) {
    std::vector<long> at = swaps(src, su, base, false, 1, 1, err);
    return at.empty() ? -1 : at[0];
}

// The chip as the trace shows it, for a replay without a scenario: the
// signature bytes that its signature reads showed (a byte that no read
// showed whole keeps the reference chip's), and the flash size of the
// family member whose device code that is.
emu::chipcfg shownchip(source &src, const setup &su, int base, long inserted, std::string &err) {
    emu::sink none;
    emu::chip c(su.s.chip, &none);
    emu::box b(su.s.box, inserted == 0 ? &c : nullptr, &none);
    int got[3] = {}, seen[3] = {};  // the nibbles shown, and which (bit 0 low, bit 1 high)
    if (!src.rewind(err)) return su.s.chip;
    for (access x; src.next(x, err);) {
        if (!x.in) {
            write(b, base, x);
            if (x.line == inserted) b.insert(&c, x.t);
            continue;
        }
        const emu::pins &p = c.now();
        int h = b.shows(x.t);
        if (x.port != base + db25::status || !h || p.mode != emu::msig || p.rst == emu::rst0v || c.addr > 2) continue;
        int v = db25::nibbleof(x.value);
        got[c.addr] = h == 1 ? (got[c.addr] & 0xF0) | v : (got[c.addr] & 0x0F) | v << 4;
        seen[c.addr] |= h;
    }
    emu::chipcfg cfg = su.s.chip;
    for (int i = 0; i < 3; i++)
        if (seen[i] == 3) cfg.sig[i] = (uint8_t)got[i];
    for (const emu::kind &k : emu::kinds)
        if (k.code == cfg.sig[1]) cfg.size = k.size;
    return cfg;
}

std::string num(long long v) { return std::to_string(v); }

std::string hex2(int v) {
    char b[8];
    snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

}  // namespace

long long widths::percentile(int pct) const {
    if (!n) return 0;
    long long k = std::max(1LL, (n * pct + 99) / 100), seen = 0;
    for (auto &[w, count] : by)
        if ((seen += count) >= k) return w;
    return max();
}

bool replay(source &src, const setup &su, findings &f, std::string &err, watcher *w) {
    f = findings{};
    err.clear();
    f.reads = src.reads;
    f.writes = src.writes;
    f.fullat = src.fullat;
    f.dropped = src.dropped;
    if (su.given)
        f.base = su.s.boxlpt >= 1 ? su.s.ports[su.s.boxlpt - 1] : 0;
    else
        f.base = busiest(src);
    f.noscenariobox = su.given && f.base <= 0;
    if (f.base <= 0) {
        f.base = 0;
        return true;
    }
    f.inserted = su.given ? (su.s.haschip ? 0 : -1) : insertion(src, su, f.base, err);
    if (!err.empty()) return false;
    // With the chips key, the chips that went in and out in turn.
    std::vector<long> sw;
    if (su.given && su.s.haschip && !su.s.chips.empty()) {
        sw = swaps(src, su, f.base, true, su.s.chips.size() - 1, su.s.chips.size() * 2, err);
        if (!err.empty()) return false;
        f.turns = 1;
    }
    emu::chipcfg cc = su.given ? emu::chipof(su.s, 0) : shownchip(src, su, f.base, f.inserted, err);
    if (!err.empty() || !src.rewind(err)) return false;

    tally k(f);
    std::vector<std::unique_ptr<emu::chip>> chips;
    chips.push_back(std::make_unique<emu::chip>(cc, &k));
    emu::chip *c = chips.back().get();  // the chip in the socket, or the last one in
    emu::box b(su.s.box, f.inserted == 0 ? c : nullptr, &k);
    bool in = f.inserted == 0;
    size_t swapped = 0;  // the swaps made

    // The code memory as far as the trace has shown it: a bit that is 0 in
    // the emulated chip's flash is known (an erase or a write cleared it, or
    // a read showed it); a bit that is 1 is known only when a read showed it
    // or an erase set it. Unknown bits stand at 1.
    uint8_t ones[emu::flashmax] = {};
    long long erases = 0, bytes = 0;
    bool open = false;  // a byte write's busy time not yet ended by the record
    int data = 0, ctrl = 0;  // the port's registers as written
    if (w) w->seen(0, data, ctrl, -1, b, in ? c : nullptr);

    // Each access with the one after it, which dates the end of a run of
    // reads.
    access x, after;
    long long endt = 0;
    bool more = src.next(after, err);
    while (more) {
        x = after;
        more = src.next(after, err);
        f.endline = x.line;
        endt = x.t;
        if (!x.in) {
            write(b, f.base, x);
            if (x.port == f.base + db25::data) data = x.value;
            if (x.port == f.base + db25::control) ctrl = x.value;
            if (!in && f.inserted == x.line) {
                b.insert(c, x.t);
                in = true;
                f.insertns = x.t;
            }
            for (; swapped < sw.size() && sw[swapped] == x.line; swapped++) {
                if (in) {
                    b.insert(nullptr, x.t);
                    f.outs++;
                } else {
                    chips.push_back(std::make_unique<emu::chip>(emu::chipof(su.s, chips.size()), &k));
                    c = chips.back().get();
                    b.insert(c, x.t);
                    f.turns++;
                    memset(ones, 0, sizeof ones);
                    erases = bytes = 0;
                    open = false;
                }
                in = !in;
            }
            if (c->erases() != erases) {
                erases = c->erases();
                memset(ones, 0xFF, sizeof ones);
            }
            if (c->writes() != bytes) {
                bytes = c->writes();
                open = true;
            }
            if (w && x.port >= f.base && x.port < f.base + db25::nregs)
                w->seen(x.t, data, ctrl, -1, b, in ? c : nullptr);
            continue;
        }
        if (x.port != f.base + db25::status) continue;
        if (in) {
            // RDY/BSY after a byte write: busy as long as the record shows
            // it, up to the last read of a run, which came before the next
            // access (as long after the one before as the others).
            long long last = x.t;
            if (x.n > 1 && more)
                last += (long long)((long double)(after.t - x.t) * (long double)(x.n - 1) / (long double)x.n);
            if (open && db25::level(db25::error, x.value)) {
                if (c->busy(x.t)) c->busyto(x.t);
                open = false;
            } else if (open && c->ready(last)) {
                c->busyto(emu::never);
            }
            // A nibble of the code memory: its unknown bits are what it showed.
            int h = b.shows(x.t);
            const emu::pins &p = c->now();
            if (h && p.mode == emu::mread && p.rst != emu::rst0v && (c->lock & 3) != 3) {
                int shown = db25::nibbleof(x.value);
                int bits = h == 1 ? shown : shown << 4, mask = h == 1 ? 0x0F : 0xF0;
                uint8_t &cell = c->flash[c->addr];
                int unknown = mask & cell & ~ones[c->addr];
                cell = uint8_t((cell & ~unknown) | (bits & unknown));
                ones[c->addr] |= uint8_t(bits & unknown);
            }
        }
        int want = b.status(x.t);
        f.compared += x.n;
        if ((want ^ x.value) & db25::boxbits) {
            f.differ += x.n;
            if (f.diffs.size() < maxdiffs) f.diffs.push_back({x.line, x.n, x.value, want, ""});
        }
        if (w) w->seen(x.t, data, ctrl, x.value, b, in ? c : nullptr);
    }
    if (!err.empty()) return false;
    // Where the last access left the box: a run that ends with RST at 12 V,
    // PROG low or a byte still being written at 12 V has left the chip to
    // whatever comes next, whether the trace is whole or was cut at a line's
    // end. A byte that finishes its write after the box is back at rest
    // (RST at 5 V, PROG high) is the chip's own business.
    const emu::pins p = b.drives();
    std::string out;
    auto add = [&](const char *what) { out += (out.empty() ? "" : ", ") + std::string(what); };
    if (p.rst == emu::rst12v) add("RST at 12 V");
    if (!p.prog) add(p.rst == emu::rst12v && (p.mode == emu::merase) ? "PROG low (an erase under way)" : "PROG low");
    if (in && c->busy(endt) && p.rst == emu::rst12v) add("a byte write under way");
    f.outofrest = out;
    std::vector<long> ns;
    for (const diff &d : f.diffs) ns.push_back(d.line);
    std::vector<std::string> text = src.linesat(ns);
    for (size_t j = 0; j < f.diffs.size(); j++) f.diffs[j].text = text[j];
    return true;
}

std::string report(const source &src, const findings &f) {
    std::string s = "trace " + src.file + ": " + num(src.lines) + " lines, " + num(f.writes) + " port writes, " +
                    num(f.reads) + " port reads\n";
    char port[16];
    snprintf(port, sizeof port, "%03x", f.base);
    if (!f.base) {
        s += f.noscenariobox ? "box: none (the scenario has none)\n" : "box: none (no status reads)\n";
    } else {
        s += std::string("box: on port ") + port + ", " +
             (f.turns ? num(f.turns) + " chip" + (f.turns > 1 ? "s" : "") +
                            " of the scenario's chips in turn, the first in the socket from the start, " +
                            num(f.outs) + " taken out"
              : f.inserted < 0  ? std::string("chip never in the socket")
              : f.inserted == 0 ? std::string("chip in the socket from the start")
                                : "chip in the socket from line " + num(f.inserted) + " (" + num(f.insertns) + " ns)") +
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
    const widths &w = f.widths;
    if (!w.n) {
        s += "PROG pulses of byte writes: none\n";
    } else {
        s += "PROG pulses of byte writes: " + num(w.n) + ", low min " + num(w.min()) + " ns, median " +
             num(w.percentile(50)) + " ns, p99 " + num(w.percentile(99)) + " ns, max " + num(w.max()) + " ns\n";
    }
    if (!f.differ) {
        s += "reads that differ from the emulated box: none\n";
    } else {
        s += "reads that differ from the emulated box:\n";
        for (const diff &d : f.diffs)
            s += "  line " + num(d.line) + ": " + d.text + "; the box shows " + hex2(d.want) + "\n";
        s += "  " + num(f.differ) + " read" + (f.differ > 1 ? "s" : "") + " in all\n";
    }
    // What keeps a trace without findings from being clean.
    if (!f.compared)
        s += std::string("nothing compared: ") +
             (!src.accesses        ? "the trace has no port access"
              : f.noscenariobox    ? "the scenario has no box"
              : !f.base            ? "no status read"
                                   : std::string("no status read of the box on port ") + port) +
             "\n";
    if (f.fullat >= 0)
        s += "incomplete: the record ran full at " + num(f.fullat) + " ns, " + num(f.dropped) +
             " later port accesses not in the trace\n";
    if (!f.outofrest.empty())
        s += "out of rest at the end: the last access (line " + num(f.endline) + ") leaves the box with " + f.outofrest +
             "\n";
    s += f.clean() ? "clean\n" : "not clean\n";
    return s;
}

}  // namespace tr
