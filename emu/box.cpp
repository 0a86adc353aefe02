// SPDX-License-Identifier: GPL-2.0-or-later
// The programmer box: port pins to registers, registers to socket lines.
#include <cstdio>

#include "emu/box.h"
#include "emu/db25.h"

namespace emu {

namespace {

// The box's states, from the control lines: STROBE low latches the address
// and, with AUTO FEED high, is the read state.
bool strobelow(int ctl) { return !db25::level(db25::strobe, ctl); }
bool autofdlow(int ctl) { return !db25::level(db25::autofd, ctl); }
bool reading(int ctl) { return strobelow(ctl) && !autofdlow(ctl); }

}  // namespace

box::box(const boxcfg &c, chip *s, sink *r) : cfg(c), socket(s), report(r) {}

void box::data(int v, long long) { datalines = ((v & ~cfg.faults.datalow) | cfg.faults.datahigh) & 0xFF; }

void box::control(int v, long long t) {
    int old = ctllines;
    ctllines = v & 0xFF;
    if (!cfg.power || cfg.plug) return;
    bool wasdown = strobelow(old), down = strobelow(ctllines);
    int d = db25::datanibble(datalines);
    if (!wasdown && down) {
        addrreg = d & 3;
        addrop = d & 12;
    } else if (wasdown && !down && autofdlow(old) && autofdlow(ctllines) && addrop != 0) {
        store(addrreg, addrop, d, t);
    }
    if (reading(ctllines) && !reading(old)) {
        oldnibble = d;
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
    if (!cfg.power || cfg.plug || !reading(ctllines) || addrop != 0 || (addrreg != 1 && addrreg != 2)) return 0;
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
    if (!reading(ctllines)) return db25::datanibble(datalines);
    if (addrop != 0 || (addrreg != 1 && addrreg != 2)) return 0x0F;  // nothing selected: the lines float high
    return addrreg == 1 ? p1() & 0x0F : p1() >> 4;
}

// The status register from the pin levels p of the status lines, each
// line held where a fault holds it.
int box::lines(int p) const { return db25::statusof((p & ~cfg.faults.statlow) | cfg.faults.stathigh); }

int box::status(long long t) {
    // A plug loops D0-D3 back and leaves ERROR open; without its supply the
    // box lets every status line float high.
    if (cfg.plug) return lines(db25::bit(db25::error) | db25::nibblepins(db25::datanibble(datalines)));
    if (!cfg.power) return lines(0xFF);
    int n = nibble();
    if (reading(ctllines) && t - readsince < cfg.settlens) {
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
    return lines((rdy ? db25::bit(db25::error) : 0) | db25::nibblepins(n));
}

}  // namespace emu
