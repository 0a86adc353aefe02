// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89C2051 programming model: address counter, modes, flash cells that
// only clear bits, chip erase, lock bits, RDY/BSY and the signature.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "emu/chip.h"

namespace emu {

namespace {

constexpr long long us = 1000, ms = 1000000;

bool progmode(int m) { return m == mwrite || m == mlock1 || m == mlock2 || m == merase; }

int bus(int p1in) { return p1in < 0 ? 0xFF : p1in; }  // pull-ups when nothing drives P1

}  // namespace

const kind kinds[3] = {{"at89c1051", 1024, 0x11}, {"at89c2051", 2048, 0x21}, {"at89c4051", 4096, 0x41}};

const char *modename(int pins) {
    switch (pins) {
    case msig: return "read signature";
    case merase: return "chip erase";
    case mlock2: return "write lock bit 2";
    case mread: return "read code data";
    case mwrite: return "write code data";
    case mlock1: return "write lock bit 1";
    default: return "no mode";
    }
}

chip::chip(const chipcfg &c, sink *r) : cfg(c), report(r) {
    memset(flash, 0xFF, sizeof flash);
    cfg.stuck.resize(flashmax, -1);
}

void chip::note(long long t, const char *fmt, ...) {
    if (!report->tracing()) return;
    char b[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    report->event(t, b);
}

void chip::bad(long long t, viol v, const char *fmt, ...) {
    char b[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    report->violation(t, v, b);
}

// Edges that one register write makes at once are taken in this order: PROG
// rising first (the pulse ends before the slower RST/VPP switch moves), then
// the mode pins, P1, RST and XTAL1, and PROG falling last.
void chip::set(const pins &p, long long t) {
    if (p.prog && !levels.prog) {
        levels.prog = true;
        progrise(t);
    }
    if (p.mode != levels.mode) {
        levels.mode = p.mode;
        modechange(t);
    }
    if (p.p1in != levels.p1in) {
        int o = levels.p1in;
        levels.p1in = p.p1in;
        p1change(o, t);
    }
    if (p.rst != levels.rst) {
        int o = levels.rst;
        levels.rst = p.rst;
        rstchange(o, t);
    }
    if (p.xtal1 != levels.xtal1) {
        levels.xtal1 = p.xtal1;
        if (levels.xtal1) xtalrise(t);
    }
    if (!p.prog && levels.prog) {
        levels.prog = false;
        progfall(t);
    }
    if (levels.mode == msig && levels.rst != rst0v && addr == 1) devshown = true;
}

void chip::modechange(long long t) {
    note(t, "mode %d (%s)%s", levels.mode, modename(levels.mode), levels.prog ? "" : " while PROG is low");
}

// The byte of a byte write stands on P1 from 1 us before PROG falls to 1 us
// after it rises. A strict chip programs the byte that was there when PROG
// fell when P1 changes while PROG is low, and takes the byte that came too
// soon when P1 changes within 1 us after PROG rose.
void chip::p1change(int old, long long t) {
    int now = bus(levels.p1in);
    if (bus(old) == now) return;
    p1before = bus(old);
    p1since = t;
    if (!levels.prog && fallmode == mwrite && fallvpp && !lowchange) {
        lowchange = true;
        bad(t, viol::datalow, "data on P1 changed from %02X to %02X while PROG is low", p1before, now);
    }
    if (p1rise >= 0 && t - p1rise < 1 * us) {
        bad(t, viol::datahold, "data on P1 held %lld ns after PROG rose", t - p1rise);
        if (cfg.strict && rosedone) {
            int o = flash[roseaddr];
            flash[roseaddr] = roseflash[roseaddr] & (uint8_t)now;
            note(t, "byte %03X takes the data that came too soon: %02X AND %02X = %02X", roseaddr, o, now,
                 flash[roseaddr]);
        }
    }
    p1rise = -1;
}

void chip::rstchange(int old, long long t) {
    vppsince = levels.rst == rst12v ? t : -1;
    if (old == rst12v) vppleft(t);
    if (old == rst0v) {
        addr = 0;
        if (devshown) sigread++;
        devshown = false;
        note(t, "RST %d V: address counter reset to 000", levels.rst);
    } else {
        note(t, "RST %d V", levels.rst);
    }
}

void chip::xtalrise(long long t) {
    if (levels.rst == rst0v) return;  // running, not programming: the counter is not in use
    if (busy(t)) {
        bad(t, viol::xtalbusy, "XTAL1 rise at address %03X while busy", addr);
        if (cfg.strict) return;
    } else if (nwrites > 0 && t - busyuntil < 1 * us) {
        bad(t, viol::xtalrdy, "XTAL1 rise %lld ns after RDY rose", t - busyuntil);
        if (cfg.strict) return;
    }
    addr = (addr + 1) & (cfg.size - 1);
}

// RST left 12 V: a programming pulse wants VPP held 10 us after PROG rose.
// A strict chip loses the pulse's work when VPP leaves sooner.
void chip::vppleft(long long t) {
    long long r = riset;
    riset = -1;
    if (r < 0 || t - r >= 10 * us) return;
    bad(t, viol::vpphold, "VPP held %lld ns after PROG rose", t - r);
    if (!cfg.strict || !rosedone) return;
    if (fallmode == mwrite) {
        flash[roseaddr] = roseflash[roseaddr];
        note(t, "VPP left too soon: byte %03X back to %02X", roseaddr, flash[roseaddr]);
    } else {
        if (fallmode == merase) memcpy(flash, roseflash, sizeof flash);
        note(t, "VPP left too soon: %s undone", modename(fallmode));
    }
    lock = roselock;
}

void chip::progfall(long long t) {
    riset = -1;
    p1rise = -1;
    lowchange = false;
    falltime = t;
    fallmode = levels.mode;
    fallvpp = levels.rst == rst12v;
    fallok = true;
    falldata = bus(levels.p1in);
    if (!progmode(fallmode)) return;
    if (!fallvpp) {
        note(t, "PROG low in %s mode without VPP: nothing is written", modename(fallmode));
        return;
    }
    if (t - vppsince < 10 * us) {
        bad(t, viol::vppsetup, "VPP %lld ns before PROG fell", t - vppsince);
        if (cfg.strict) fallok = false;
    }
    if (busy(t)) {
        bad(t, viol::progbusy, "PROG fell while busy");
        if (cfg.strict) fallok = false;
    }
    if (fallmode == mwrite && t - p1since < 1 * us) {
        bad(t, viol::datasetup, "data on P1 %lld ns before PROG fell", t - p1since);
        if (cfg.strict) falldata = p1before;
    }
}

void chip::progrise(long long t) {
    long long w = t - falltime;
    if (!progmode(fallmode) || !fallvpp) return;
    if (levels.rst != rst12v) {
        note(t, "PROG high after %lld ns: VPP left during the pulse, nothing is written", w);
        return;
    }
    if (levels.mode != fallmode) note(t, "mode changed during the pulse; the chip keeps %s", modename(fallmode));
    // What the pulse may change, kept until VPP has been held long enough.
    riset = t;
    rosedone = false;
    roseaddr = addr;
    roselock = lock;
    if (fallmode == merase)
        memcpy(roseflash, flash, sizeof flash);
    else
        roseflash[addr] = flash[addr];
    switch (fallmode) {
    case mwrite: {
        // What was on P1 when PROG fell, or, only reported, what the
        // program left there by the time PROG rose.
        int v = lowchange && !cfg.strict ? bus(levels.p1in) : falldata;
        p1rise = t;
        report->pulse(w);
        if (w < 1 * us || w > 110 * us) {
            bad(t, viol::bytewidth, "byte write PROG low %lld ns", w);
            if (cfg.strict) fallok = false;
        }
        if (!fallok) {
            note(t, "PROG high after %lld ns: pulse void, byte %03X not written", w, addr);
            return;
        }
        if (nwrites > 0) busyacc += std::min(t, busyuntil) - busystart;
        nwrites++;
        busystart = t;
        busyuntil = cfg.neverready ? never : t + cfg.writens;
        if (lock & 1) {
            note(t, "PROG high after %lld ns: lock bit 1 set, byte %03X not written", w, addr);
        } else {
            int o = flash[addr];
            flash[addr] &= (uint8_t)v;
            rosedone = true;
            note(t, "PROG high after %lld ns: byte %03X = %02X AND %02X = %02X, busy", w, addr, o, v, flash[addr]);
        }
        return;
    }
    case mlock1:
    case mlock2: {
        int bit = fallmode == mlock1 ? 1 : 2;
        if (w < 1 * us) {
            bad(t, viol::lockwidth, "lock bit %d PROG low %lld ns", bit, w);
            if (cfg.strict) fallok = false;
        }
        if (!fallok) {
            note(t, "PROG high after %lld ns: pulse void, lock bit %d not written", w, bit);
            return;
        }
        lock |= bit;
        rosedone = true;
        note(t, "PROG high after %lld ns: lock bit %d set", w, bit);
        return;
    }
    case merase:
        if (w < 10 * ms) {
            bad(t, viol::erasetime, "chip erase PROG low %lld ns", w);
            note(t, "PROG high after %lld ns: too short, nothing erased", w);
            return;
        }
        if (!fallok) {
            note(t, "PROG high after %lld ns: pulse void, nothing erased", w);
            return;
        }
        memset(flash, 0xFF, sizeof flash);
        lock = 0;
        nerases++;
        rosedone = true;
        note(t, "PROG high after %lld ns: chip erased, lock bits cleared", w);
        return;
    }
}

int chip::devcode() const { return sigread < cfg.devcodes.size() ? cfg.devcodes[sigread] : cfg.sig[1]; }

int chip::p1out() const {
    if (levels.rst == rst0v) return -1;
    if (levels.mode == mread) {
        if ((lock & 3) == 3) return 0xFF;
        return cfg.stuck[addr] >= 0 ? cfg.stuck[addr] : flash[addr];
    }
    if (levels.mode == msig) {
        switch (addr) {
        case 0: return cfg.sig[0];
        case 1: return devcode();
        case 2: return cfg.sig[2];
        default: return 0xFF;
        }
    }
    return -1;
}

long long chip::busyns(long long t) const {
    if (nwrites == 0) return 0;
    return busyacc + std::min(t, busyuntil) - busystart;
}

}  // namespace emu
