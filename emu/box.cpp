// SPDX-License-Identifier: GPL-2.0-or-later
// The programmer box: port pins to registers, registers to socket lines.
#include <cstdio>

#include "emu/box.h"

namespace emu {

box::box(const boxcfg &c, chip *s, sink *r) : cfg(c), socket(s), report(r) {}

void box::data(int v, long long) { datalines = ((v & ~cfg.faults.datalow) | cfg.faults.datahigh) & 0xFF; }

void box::control(int v, long long t) {
    int old = ctllines;
    ctllines = v & 0xFF;
    if (!cfg.power || cfg.plug) return;
    bool wasdown = old & 1, down = ctllines & 1;  // STROBE pin low
    if (!wasdown && down) {
        addrreg = datalines & 3;
        addrop = datalines & 12;
    } else if (wasdown && !down && (old & 2) && (ctllines & 2) && addrop != 0) {
        store(addrreg, addrop, datalines & 0x0F, t);
    }
    if ((ctllines & 3) == 1 && (old & 3) != 1) {
        oldnibble = datalines & 0x0F;
        readsince = t;
    }
}

void box::store(int p, int c, int v, long long t) {
    int &r = reg[p];
    if (c == 4)
        r = v;
    else if (c == 8)
        r |= v;
    else
        r &= v;
    if (report->tracing()) {
        char b[60];
        snprintf(b, sizeof b, "register %d %s %X: %X", p, c == 4 ? "load" : c == 8 ? "set" : "clear", v, r);
        report->event(t, b);
    }
    drive(t);
}

pins box::drives() const {
    pins p;
    p.mode = reg[0];
    p.p1in = (reg[0] & 4) ? reg[2] << 4 | reg[1] : -1;
    p.rst = (reg[3] & 2) ? rst0v : (reg[3] & 1) ? rst5v : rst12v;
    p.xtal1 = reg[3] & 4;
    p.prog = reg[3] & 8;
    return p;
}

void box::drive(long long t) {
    if (socket) socket->set(drives(), t);
}

int box::shows(long long t) const {
    if (!cfg.power || cfg.plug || (ctllines & 3) != 1 || addrop != 0 || (addrreg != 1 && addrreg != 2)) return 0;
    if (cfg.strict && t - readsince < cfg.settlens) return 0;
    return addrreg;
}

void box::insert(chip *c, long long t) {
    socket = c;
    if (cfg.power) drive(t);
}

int box::p1() const {
    if (reg[0] & 4) return reg[2] << 4 | reg[1];
    int v = socket ? socket->p1out() : -1;
    return v < 0 ? 0xFF : v;
}

int box::nibble() const {
    if ((ctllines & 3) != 1) return datalines & 0x0F;
    if (addrop != 0 || (addrreg != 1 && addrreg != 2)) return 0x0F;  // nothing selected: the lines float high
    return addrreg == 1 ? p1() & 0x0F : p1() >> 4;
}

// Pin levels are the status bits but for bit 7, which the port inverts.
int box::lines(int s) const {
    int pins = s ^ 0x80;
    pins = (pins & ~cfg.faults.statlow) | cfg.faults.stathigh;
    return pins ^ 0x80;
}

int box::status(long long t) {
    if (cfg.plug) {
        int d = datalines & 0x0F;
        return lines(0x0F | (d & 7) << 4 | ((d & 8) ? 0 : 0x80));
    }
    if (!cfg.power) return lines(0x7F);
    int n = nibble();
    if ((ctllines & 3) == 1 && t - readsince < cfg.settlens) {
        char b[80];
        snprintf(b, sizeof b, "status read %lld ns after the read state began", t - readsince);
        report->violation(t, viol::unsettled, b);
        if (cfg.strict) n = oldnibble;
    }
    bool rdy = true;
    if (socket && socket->busy(t)) {
        rdy = false;
        report->busyread();
    }
    return lines(0x07 | (rdy ? 0x08 : 0) | (n & 7) << 4 | ((n & 8) ? 0 : 0x80));
}

}  // namespace emu
