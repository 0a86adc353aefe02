// The programmer box: port pins to registers, registers to socket lines.
#include "box.h"

#include <cstdio>

namespace sim {

// Turns writes to the port's data and control pins into register contents, and those into the
// lines of the chip in the socket. A falling STROBE latches the register and the operation from
// the data lines; a rising one, with control bit 1 held set, applies the data nibble and drives
// the chip anew. Status reads return half of P1 along with the chip's ready state.
box::box(const boxcfg &c, chip *s, sink *o) : cfg(c), sock(s), out(o) {}

void box::data(int v, long long) { d = v & 0xFF; }

void box::control(int v, long long t) {
    int old = ctl;
    ctl = v & 0xFF;
    if (!cfg.power) return;
    bool wasdown = old & 1, down = ctl & 1;  // STROBE pin low
    // Data 6 here selects register 2 and operation 4 (load); data A at the rise then puts A in
    // that register.
    if (!wasdown && down) {
        ap = d & 3;
        ac = d & 12;
    } else if (wasdown && !down && (old & 2) && (ctl & 2) && ac != 0) {
        store(ap, ac, d & 0x0F, t);
    }
    // Only entry into the read state takes the time and the old nibble, so repeating the same
    // control value does not restart the settling.
    if ((ctl & 3) == 1 && (old & 3) != 1) {
        before = d & 0x0F;
        readt = t;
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
    if (out->tracing()) {
        char b[60];
        snprintf(b, sizeof b, "register %d %s %X: %X", p, c == 4 ? "load" : c == 8 ? "set" : "clear", v, r);
        out->event(t, b);
    }
    drive(t);
}

void box::drive(long long t) {
    if (!sock) return;
    pins p;
    p.mode = reg[0];
    p.p1in = (reg[0] & 4) ? reg[2] << 4 | reg[1] : -1;
    p.rst = (reg[3] & 2) ? rst0v : (reg[3] & 1) ? rst5v : rst12v;
    p.xtal1 = reg[3] & 4;
    p.prog = reg[3] & 8;
    sock->set(p, t);
}

int box::p1() const {
    if (reg[0] & 4) return reg[2] << 4 | reg[1];
    int v = sock ? sock->p1out() : -1;
    return v < 0 ? 0xFF : v;
}

int box::nibble() const {
    if ((ctl & 3) != 1) return d & 0x0F;
    if (ac != 0 || (ap != 1 && ap != 2)) return 0x0F;  // nothing selected: the lines float high
    return ap == 1 ? p1() & 0x0F : p1() >> 4;
}

int box::status(long long t) {
    if (!cfg.power) return 0x7F;
    int n = nibble();
    if ((ctl & 3) == 1 && t - readt < cfg.settlens) {
        char b[80];
        snprintf(b, sizeof b, "status read %lld ns after the read state began", t - readt);
        out->violation(t, viol::unsettled, b);
        if (cfg.strict) n = before;
    }
    bool rdy = true;
    if (sock && sock->busy(t)) {
        rdy = false;
        out->busyread();
    }
    // Nibble bit 3 comes back inverted in bit 7: with the chip ready, nibble A reads as 2F and
    // nibble 5 as DF.
    return 0x07 | (rdy ? 0x08 : 0) | (n & 7) << 4 | ((n & 8) ? 0 : 0x80);
}

}  // namespace sim
