// SPDX-License-Identifier: GPL-2.0-or-later
// Value Change Dumps of the port's lines and the chip's pins.
#include <cerrno>
#include <cstring>

#include "emu/vcd.h"
#include "emu/db25.h"

namespace emu {

namespace {

// The variables in the order of their identifiers ('!' on).
enum {
    vd0, vstrobe = 4, vautofd, vselect, vpaperend, vack, vbusy, verror,
    vprog, vxtal1, vp33, vp34, vp35, vp37, vrdy, vp10, vrst = vp10 + 8, vp1, vaddr, nvars
};

// The wires, and the values that are numbers: real variables, as the VCD
// reader of libsigrok 0.5 takes no vector of bits but skips a real. The
// port's wires are lines of the port, whose level their register holds.
struct var {
    const char *name;
    int bits;  // 1: a wire, 0: real
    int line;  // of the port; -1: a pin of the chip
};

const var vars[nvars] = {
    {"d0", 1, db25::d0},         {"d1", 1, db25::d1},         {"d2", 1, db25::d2},
    {"d3", 1, db25::d3},         {"strobe", 1, db25::strobe}, {"autofd", 1, db25::autofd},
    {"select", 1, db25::select}, {"paperend", 1, db25::paperend}, {"ack", 1, db25::ack},
    {"busy", 1, db25::busy},     {"error", 1, db25::error},
    {"prog", 1, -1},       {"xtal1", 1, -1},     {"p3_3", 1, -1},    {"p3_4", 1, -1},
    {"p3_5", 1, -1},       {"p3_7", 1, -1},      {"rdy", 1, -1},     {"p1_0", 1, -1},
    {"p1_1", 1, -1},       {"p1_2", 1, -1},      {"p1_3", 1, -1},    {"p1_4", 1, -1},
    {"p1_5", 1, -1},       {"p1_6", 1, -1},      {"p1_7", 1, -1},    {"rst_v", 0, -1},
    {"p1", 0, -1},         {"addr", 0, -1},
};

constexpr long long unknown = -1;

}  // namespace

bool wave::open(const std::string &path, std::string &err) {
    f.reset(fopen(path.c_str(), "we"));
    if (!f) {
        err = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    header();
    return true;
}

bool wave::open(int fd) {
    f.reset(fdopen(fd, "w"));
    if (!f) return false;
    header();
    return true;
}

void wave::header() {
    setvbuf(f.get(), nullptr, _IOFBF, 1 << 16);
    fputs("$version kelvor $end\n$timescale 1ns $end\n$scope module port $end\n", f.get());
    for (int k = 0; k < nvars; k++) {
        if (k == vprog) fputs("$upscope $end\n$scope module chip $end\n", f.get());
        const var &v = vars[k];
        fprintf(f.get(), "$var %s %c %s $end\n", v.bits ? "wire 1" : "real 64", '!' + k, v.name);
    }
    fputs("$upscope $end\n$enddefinitions $end\n", f.get());
}

void wave::stamp(long long t) {
    if (t <= now) return;
    now = t;
    fprintf(f.get(), "#%lld\n", t);
}

void wave::put(int k, long long v, long long t) {
    if (!first && v == cur[k]) return;
    cur[k] = v;
    if (!first) stamp(t);
    char id = char('!' + k);
    int bits = vars[k].bits;
    if (bits == 0 && v == unknown)
        fprintf(f.get(), "rNaN %c\n", id);
    else if (bits == 0)
        fprintf(f.get(), "r%lld %c\n", v, id);
    else
        fprintf(f.get(), "%c%c\n", v == unknown ? 'x' : char('0' + v), id);
}

void wave::sample(long long t, int data, int ctrl, int status, const box &b, const chip *c) {
    if (!f) return;
    if (first) {
        stamp(t);
        fputs("$dumpvars\n", f.get());
        for (long long &v : cur) v = unknown;
    }
    // RDY/BSY rose since the last sample: at the end of the busy time.
    if (!first && c && cur[vrdy] == 0 && c->ready(t) && c->readyat() < t) {
        stamp(c->readyat());
        put(vrdy, 1, c->readyat());
    }
    // The port's lines from the registers as written, and the status lines
    // as a read saw them (unknown before the first).
    for (int k = vd0; k <= verror; k++) {
        int l = vars[k].line, reg = db25::lines[l].reg;
        if (reg != db25::status)
            put(k, db25::level(l, reg == db25::data ? data : ctrl), t);
        else if (status >= 0)
            put(k, db25::level(l, status), t);
        else if (first)
            put(k, unknown, t);
    }
    pins p = b.drives();
    put(vprog, p.prog, t);
    put(vxtal1, p.xtal1, t);
    put(vp33, p.mode >> 1 & 1, t);
    put(vp34, p.mode >> 2 & 1, t);
    put(vp35, p.mode >> 3 & 1, t);
    put(vp37, p.mode & 1, t);
    put(vrdy, c ? c->ready(t) : 1, t);
    int p1 = b.p1();
    for (int i = 0; i < 8; i++) put(vp10 + i, p1 >> i & 1, t);
    put(vrst, p.rst, t);
    put(vp1, p1, t);
    put(vaddr, c ? c->addr : unknown, t);
    if (first) {
        fputs("$end\n", f.get());
        first = false;
    }
}

int wave::close(long long t) {
    if (!f) return 0;
    if (!first) stamp(t);
    int e = fflush(f.get()) != 0 ? errno : ferror(f.get()) ? EIO : 0;
    if (fclose(f.release()) != 0 && !e) e = errno;
    return e;
}

}  // namespace emu
