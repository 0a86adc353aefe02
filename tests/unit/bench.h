// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated box and chip (emu/) behind the recording port of the unit
// tests, for the tests that run the core's stages on a box.
#pragma once

#include <functional>

#include "emu/box.h"
#include "emu/chip.h"
#include "fake.h"

// The emulated box and chip behind the recording platform: every access the
// core made since the last status read is played to the box, one
// microsecond each, the pauses as long as they are; dmap is the cable's
// data lines as the box gets them, smap its status lines as the port reads
// them (pin levels, BUSY in bit 7 inverted as the port has it).
struct boxbench {
    const int *a;  // the port's data, status and control register addresses
    emu::sink quiet;
    emu::chip c;
    emu::box b;
    long long t = 0;
    size_t played = 0;
    int ctl = 0;  // the control register as last written
    std::function<int(int)> dmap = [](int v) { return v; };
    std::function<int(int)> smap = [](int s) { return s; };


    boxbench(const int *port, bool chip, const emu::chipcfg &cfg = {})
        : a(port), c(cfg, &quiet), b(emu::boxcfg{}, chip ? &c : nullptr, &quiet) {
        for (int i = 0; i < emu::flashmax; i++) c.flash[i] = uint8_t(i * 7);
        fake::reset();
        fake::status = [this](int) { return read(); };
    }
    int read() {
        for (; played < fake::log.size(); played++) {
            auto &x = fake::log[played];
            if (x.op == 'd') {
                t += x.port ? x.port * 1000000LL : 5000;
                continue;
            }
            t += 1000;
            if (x.op == 'o' && x.port == a[0]) b.data(dmap(x.value), t);
            if (x.op == 'o' && x.port == a[2]) b.control(ctl = x.value, t);
        }
        t += 1000;
        return smap(b.status(t));
    }
};
