// SPDX-License-Identifier: GPL-2.0-or-later
// The rig: the PC's ports with the box on one, the clock, the person at the
// socket; a run's set-up and end.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "emu/db25.h"
#include "emu/rig.h"

namespace emu {

rig::~rig() {
    if (tracefile) fclose(tracefile);
    if (statsfd >= 0) close(statsfd);
    for (auto &h : chips)
        if (h.fd >= 0) close(h.fd);
}

// Removes what the set-up made before it failed, the last made first, and
// lets go of the records and images it opened.
void rig::undo() {
    if (tracefile) fclose(tracefile);
    tracefile = nullptr;
    if (statsfd >= 0) close(statsfd);
    statsfd = -1;
    waves.close(0);
    for (auto &h : chips) {
        if (h.fd >= 0) close(h.fd);
        h.fd = -1;
    }
    for (size_t k = made.size(); k-- > 0;)
        if (unlink(made[k].c_str()) != 0 && errno == EISDIR) rmdir(made[k].c_str());
    made.clear();
}

bool rig::prepare(const scenario &s, std::string &err) {
    setup = s;
    vclock = 0;
    origin = now();
    mode_t mask = umask(0);
    umask(mask);
    newmode = 0666 & ~mask;
    if (setup.haschip && !makechips(err)) return false;
    if (setup.boxlpt >= 1 && setup.ports[setup.boxlpt - 1] != 0) {
        boxslot = setup.boxlpt - 1;
        // A loop-back plug has no socket: the chip, if any, is not wired to the port.
        progbox = std::make_unique<box>(setup.box, setup.box.plug ? nullptr : target, this);
    }
    if (!checkrecords(err)) return false;
    opened = true;
    return true;
}

// Every image is checked and held, then a missing one made, then the
// records opened.
bool rig::take(std::string &err, bool images) {
    if (taken || !opened) return true;
    bool ok = true;
    if (images) {
        for (auto &h : chips) ok = ok && checkimage(h, err);
        for (auto &h : chips)
            if (ok && h.fd < 0) ok = makeimage(h, err);
    }
    if (!ok || !openrecords(err)) {
        undo();
        opened = false;
        return false;
    }
    made.clear();
    taken = true;
    holding = images;
    return true;
}

// The images first, then the records.
bool rig::finish(bool say) {
    if (finished || !taken) return true;
    finished = true;
    bool ok = true;
    if (holding)
        for (auto &h : chips) ok = saveimage(h) && ok;
    if (!endrecords(say)) ok = false;
    return ok;
}

long long rig::now() const { return setup.virtclock ? vclock : rclockns(); }

// A port access takes port_access_ns: the virtual clock moves on by it; on
// the real clock the access ends that long after it began, and the
// emulator's own work for it is done inside that time (see accessend()).
long long rig::access() {
    if (setup.virtclock) return vclock += setup.accessns;
    return rclockns() + setup.accessns;
}

void rig::accessend(long long t) {
    if (!setup.virtclock) rspin(t);
}

void rig::pass(long long ns) {
    if (setup.virtclock && ns > 0) vclock += ns;
}

void rig::delay(int ms) {
    if (ms <= 0) {
        tally.delay0++;
        if (setup.virtclock)
            vclock += d0ns;
        else
            rdelay(0);
        return;
    }
    tally.delayms += ms;
    if (setup.virtclock)
        vclock += (long long)ms * 1000000;
    else
        rdelay(ms);
}

int rig::lptof(int port) const {
    for (int k = 0; k < 4; k++)
        if (setup.ports[k] && port >= setup.ports[k] && port < setup.ports[k] + db25::nregs) return k;
    return -1;
}

// The scenario's signal, at the end of its port access: an event in the
// trace, then the signal. A run that holds signals off until the access is
// over (kelvor-sim) acts on it then.
bool rig::signaldue(long long t) {
    if (!setup.sig || tally.portwrites + tally.portreads != setup.sigat) return false;
    event(t, "signal SIG" + signame(setup.sig) + " sent");
    return true;
}

void rig::signalsend() {
    if (send)
        send(setup.sig);
    else
        raise(setup.sig);
}

// The person at the socket (the chips key), at each port access: takes
// the chip out and puts the next one in when their times have come, and
// once the program has worked on the chip's code memory and reads its
// signature again (the address counter at 001h in signature mode), as a
// program that waits for the socket to empty does, sets the time the chip
// goes out. A chip goes out or in while the box holds RST at 0 V, as it
// does between the program's signature reads: never in the middle of one.
void rig::hands(long long t) {
    if (setup.chips.empty() || !progbox || setup.box.plug) return;
    bool reset = progbox->drives().rst == rst0v;
    if (reset && t >= outat) {
        progbox->insert(nullptr, t);
        target = nullptr;
        inat = outat + setup.chipinns;
        outat = never;
    } else if (reset && t >= inat) {
        inat = never;
        if (inx + 1 < chips.size()) {
            target = chips[++inx].c.get();
            worked = false;
            progbox->insert(target, t);
        }
    }
    if (!target) return;
    const pins &p = target->now();
    bool code = p.mode == mread || p.mode == mwrite || p.mode == merase || p.mode == mlock1 ||
                p.mode == mlock2;
    // A read works on the chip once it has gone past the first bytes: a look
    // at those, as a wait for the chip to go out takes, is no work on it.
    if (p.rst != rst0v && code && (p.mode != mread || target->addr >= lookbytes))
        worked = true;
    else if (worked && outat == never && p.mode == msig && p.rst == rst5v && target->addr == 1)
        outat = t + setup.chipoutns;
}

void rig::out(int port, int v) {
    long long t = access();
    hands(t);
    tally.portwrites++;
    if (tracefile) tracewrite(t, port, v);
    int k = lptof(port);
    if (k >= 0) {
        int r = port - setup.ports[k];
        if (r == db25::data) {
            lpts[k].data = v & 0xFF;
            if (k == boxslot) progbox->data(v, t);
        } else if (r == db25::control) {
            lpts[k].ctrl = v & 0xFF;
            if (k == boxslot) progbox->control(v, t);
        }
    }
    bool sig = signaldue(t);
    if (tracefile) flushtrace();
    sample(k, t, -1);
    accessend(t);
    if (sig) signalsend();
}

int rig::in(int port) {
    long long t = access();
    hands(t);
    tally.portreads++;
    int v = 0xFF;  // nothing on the bus
    int k = lptof(port);
    if (k >= 0) {
        int r = port - setup.ports[k];
        if (r == db25::data)
            v = lpts[k].data;
        else if (r == db25::status)
            v = k == boxslot ? progbox->status(t) : 0x7F;
        else
            v = (lpts[k].ctrl & 0x3F) | 0xC0;
    }
    bool sig = signaldue(t);
    if (tracefile) traceread(t, port, v);
    if (k >= 0 && port - setup.ports[k] == db25::status) sample(k, t, v);
    accessend(t);
    if (sig) signalsend();
    return v;
}

}  // namespace emu
