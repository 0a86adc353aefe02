// SPDX-License-Identifier: GPL-2.0-or-later
// Test rigs for the emulated chip and box: a sink that records what they
// report, and a driver for the chip's pins and for the box's port pins, each
// with a clock of its own that the test advances.
#pragma once

#include <string>
#include <vector>

#include "emu/box.h"
#include "emu/chip.h"
#include "emu/events.h"
#include "lnk.h"

struct recorder : emu::sink {
    std::vector<emu::viol> viols;
    std::vector<long long> widths;
    std::vector<std::string> events;
    long long busyreads = 0;
    bool tracing() const override { return true; }
    void event(long long, const std::string &t) override { events.push_back(t); }
    void violation(long long, emu::viol v, const std::string &) override { viols.push_back(v); }
    void pulse(long long w) override { widths.push_back(w); }
    void busyread() override { busyreads++; }
    int count(emu::viol v) const {
        int n = 0;
        for (auto x : viols) n += x == v;
        return n;
    }
};

constexpr long long us = 1000, ms = 1000000;

// The chip on its own: pin levels set one at a time, time in nanoseconds.
struct pinrig {
    recorder rec;
    emu::chip c;
    emu::pins p;
    long long t = 1 * ms;
    explicit pinrig(emu::chipcfg cfg = {}) : c(cfg, &rec) {}

    void wait(long long ns) { t += ns; }
    void apply() { c.set(p, t); }
    void rst(int level) {
        p.rst = level;
        apply();
    }
    void mode(int m) {
        p.mode = m;
        apply();
    }
    void data(int v) {
        p.p1in = v;
        apply();
    }
    void xtal() {
        p.xtal1 = true;
        apply();
        wait(1 * us);
        p.xtal1 = false;
        apply();
    }
    void prog(bool level) {
        p.prog = level;
        apply();
    }
    // A PROG low pulse of the given width.
    void pulse(long long width) {
        prog(false);
        wait(width);
        prog(true);
    }
    // Opens the chip in a mode: RST from 0 V to the level, counter at 000.
    void open(int m, int level) {
        rst(emu::rst0v);
        mode(m);
        wait(1 * us);
        rst(level);
        wait(20 * us);
    }
    // Writes one byte at the counter with a well-timed pulse, then waits
    // out the write time.
    void write(int v) {
        data(v);
        wait(5 * us);
        pulse(20 * us);
        wait(3 * ms);
    }
    int at(int a) {
        open(emu::mread, emu::rst5v);
        for (int k = 0; k < a; k++) xtal();
        return c.p1out();
    }
};

// The box with the chip in its socket, driven at its port pins. Every port
// access takes one microsecond.
struct portrig {
    recorder rec;
    emu::chip c;
    emu::box b;
    long long t = 1 * ms;
    explicit portrig(emu::boxcfg bc = {}, emu::chipcfg cc = {}, bool withchip = true)
        : c(cc, &rec), b(bc, withchip ? &c : nullptr, &rec) {}

    void wait(long long ns) { t += ns; }
    void ctl(int v) {
        t += us;
        b.control(v, t);
    }
    void dat(int v) {
        t += us;
        b.data(v, t);
    }
    int status() {
        t += us;
        return b.status(t);
    }
    // Plays the accesses of a link move at the port pins; a pause is the
    // given time; returns the status the read gave, if any.
    int play(const std::vector<lnk::acc> &s, long long pause = 0) {
        int st = -1;
        bool paused = false;
        for (auto &x : s) {
            if (x.op == 'o') {
                x.reg == 2 ? ctl(x.v) : dat(x.v);
            } else if (x.op == 'i') {
                st = status();
            } else if (!paused) {
                wait(pause);  // the read state's pauses as one
                paused = true;
            }
        }
        return st;
    }
    // A register write: the address nibble on D0-D3 while STROBE falls, the
    // value nibble while it rises again, AUTO FEED low all along.
    void put(int p, int op, int v) { play(lnk::eset(p, op, v)); }
    // A nibble read: address with operation 0 strobed, then the read state
    // for the given time before the status read.
    int get(int p, long long hold = 10 * us) { return lnk::nibble(play(lnk::eget(p), hold)); }
    int byte() { return get(1) | get(2) << 4; }
};
