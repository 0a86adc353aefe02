// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target of kelvor-sim's scenario reader.
//
// Every input is read as the text of a scenario file. A scenario that is
// taken must hold every value in its range; one that is refused must say so
// in one line that names the file, short enough to read. The same text with
// every line made longer than inih's line buffer by an inline comment must
// give the same scenario or the same error: a long line is read as written,
// its line number stays its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/scenario.h"

namespace {

const std::string file = "/fuzz/s.ini";

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "scenfuzz: %s\n", what);
        abort();
    }
}

bool between(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

// A resolved file name: absolute, one line; "" where none is given.
bool pathok(const std::string &p, bool given) {
    if (!given) return p.empty();
    return !p.empty() && p[0] == '/' && p.find('\n') == std::string::npos;
}

void inrange(const emu::scenario &s) {
    for (int p : s.ports) check(between(p, 0, 0xFFFF), "port address");
    check(between(s.boxlpt, 0, 4), "box");
    check(between(s.box.settlens, 0, 1000000000LL), "settle time");
    check(s.box.strict == s.chip.strict, "timing of box and chip");
    for (int c : s.chip.devcodes) check(between(c, 0, 0xFF), "device code");
    check(s.chip.devcodes.size() <= 100000, "device code count");
    check(between(s.chip.writens, 0, 10000000000LL), "write time");
    check(s.chip.stuck.empty() || s.chip.stuck.size() == size_t(emu::flashmax), "stuck cells");
    for (int c : s.chip.stuck) check(between(c, -1, 0xFF), "stuck value");
    for (size_t a = s.chip.size; a < s.chip.stuck.size(); a++) check(s.chip.stuck[a] == -1, "stuck cell past the flash");
    check(s.chip.size == 1024 || s.chip.size == 2048 || s.chip.size == 4096, "flash size");
    check(between(s.keypoll, 0, 1000000000000LL), "key poll");
    check(between((long long)s.keycodes.size(), 1, 8), "key code count");
    for (int c : s.keycodes) check(between(c, 0, 0xFF), "key code");
    check(between(s.random, -1, 1), "random");
    check(between(s.accessns, 0, 1000000000LL), "port access time");
    check(!s.image.empty() && pathok(s.image, true), "image");
    for (auto &c : s.chips) check(pathok(c, true), "chips");
    check(between(s.chipoutns, 0, 600000000000LL) && between(s.chipinns, 0, 600000000000LL), "chip times");
    size_t n = s.chips.empty() ? s.haschip : s.chips.size();
    for (auto &c : s.chipstuck)
        check(between(c.chip, 1, (long long)n) && between(c.addr, 0, s.chip.size - 1) && between(c.value, 0, 0xFF),
              "chip_stuck");
    check(pathok(s.trace, !s.trace.empty()) && pathok(s.stats, !s.stats.empty()), "trace or stats");
    // Each box of a section: in range, on a port of its own that ports
    // lists, with the top level's machine.
    auto lpts = emu::boxports(s);
    check(std::adjacent_find(lpts.begin(), lpts.end()) == lpts.end(), "two boxes on one port");
    for (auto &b : s.boxes) {
        check(between(b.boxlpt, 1, 4) && s.ports[b.boxlpt - 1] != 0 && b.boxlpt != s.boxlpt, "a section's port");
        check(b.boxes.empty() && b.virtclock == s.virtclock && b.accessns == s.accessns && b.sig == s.sig,
              "a section's machine");
        check(b.image != s.image || !s.haschip || !b.haschip, "two boxes on one image");
        inrange(b);
    }
}

bool same(const emu::scenario &a, const emu::scenario &b) {
    for (int k = 0; k < 4; k++)
        if (a.ports[k] != b.ports[k]) return false;
    for (int k = 0; k < 3; k++)
        if (a.chip.sig[k] != b.chip.sig[k]) return false;
    if (a.boxes.size() != b.boxes.size()) return false;
    for (size_t k = 0; k < a.boxes.size(); k++)
        if (!same(a.boxes[k], b.boxes[k])) return false;
    return a.boxlpt == b.boxlpt && a.box.power == b.box.power && a.box.settlens == b.box.settlens &&
           a.box.strict == b.box.strict && a.haschip == b.haschip && a.chip.devcodes == b.chip.devcodes &&
           a.chip.writens == b.chip.writens && a.chip.neverready == b.chip.neverready &&
           a.chip.stuck == b.chip.stuck && a.chip.strict == b.chip.strict && a.image == b.image &&
           a.ownimage == b.ownimage && a.scripted == b.scripted && a.keypoll == b.keypoll &&
           a.keycodes == b.keycodes && a.heapfail == b.heapfail && a.random == b.random &&
           a.virtclock == b.virtclock && a.accessns == b.accessns && a.trace == b.trace && a.stats == b.stats &&
           a.chips == b.chips && a.chipoutns == b.chipoutns && a.chipinns == b.chipinns &&
           a.chipstuck.size() == b.chipstuck.size() &&
           std::equal(a.chipstuck.begin(), a.chipstuck.end(), b.chipstuck.begin(), [](auto &x, auto &y) {
               return x.chip == y.chip && x.addr == y.addr && x.value == y.value;
           });
}

// Every line with " ;" and 200 more characters: a comment that leaves the
// line's meaning as it was.
std::string padded(const std::string &t) {
    std::string o, pad = " ;" + std::string(200, 'p');
    size_t at = 0;
    for (size_t e; (e = t.find('\n', at)) != std::string::npos; at = e + 1) o += t.substr(at, e - at) + pad + "\n";
    if (at < t.size()) o += t.substr(at) + pad;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("XDG_STATE_HOME", "/fuzz/state", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    emu::scenario s, p;
    std::string err, perr;
    bool ok = emu::parsescenario(text, file, s, err);
    if (ok) {
        inrange(s);
    } else {
        check(err.rfind(file + ": ", 0) == 0, "error without the file's name");
        check(err.find('\n') == std::string::npos, "error of more than one line");
        check(err.size() <= 400, "error line too long");
    }
    bool pok = emu::parsescenario(padded(text), file, p, perr);
    check(pok == ok, "long lines taken otherwise");
    check(ok ? same(s, p) : err == perr, "long lines read otherwise");
    return 0;
}
