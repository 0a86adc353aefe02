// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated FT232H: vendor requests, the bulk endpoints and the MPSSE
// engine (FTDI's AN_108 gives the commands), behind the cable to the box.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/common.h"

#include "ft232h.h"

namespace {

// The vendor requests of the FTDI chips that the engine answers.
enum {
    sioreset = 0x00,
    siomodem = 0x01,
    sioflow = 0x02,
    siobaud = 0x03,
    siodata = 0x04,
    siostatus = 0x05,
    sioevent = 0x06,
    sioerror = 0x07,
    siolatency = 0x09,
    siogetlatency = 0x0A,
    siobitmode = 0x0B,
    siopins = 0x0C,
};

constexpr int mpsse = 2;

// The chip's buffers: what the host sends it, what it holds for the host.
constexpr size_t rxbuf = 1024, txbuf = 1024;
constexpr size_t packet = 512;

// The box's status register as pin levels, bit by bit: ERROR (pin 15) is
// bit 3, SELECT (13) bit 4, PAPER END (12) bit 5, ACK (10) bit 6, BUSY (11)
// the inverse of bit 7.
int pin15(int s) { return s >> 3 & 1; }
int pin13(int s) { return s >> 4 & 1; }
int pin12(int s) { return s >> 5 & 1; }
int pin10(int s) { return s >> 6 & 1; }
int pin11(int s) { return (s >> 7 & 1) ^ 1; }

// A pin's level: driven when it is an output, else pulled up.
int level(uint8_t v, uint8_t d, int bit) { return d >> bit & 1 ? v >> bit & 1 : 1; }

}  // namespace

void ft232h::fault(const std::string &s) {
    for (auto &f : faults)
        if (f == s) return;
    faults.push_back(s);
}

int ft232h::control(const ftsetup &s, uint8_t *b) {
    switch (s.request) {
    case sioreset:
        // 0 resets the chip's serial side, 1 and 2 purge its buffers.
        if (s.value == 1 || s.value == 2) {
            answers.clear();
            input.clear();
        }
        return 0;
    case siolatency:
        latency = s.value & 0xFF;
        return 0;
    case siogetlatency:
        if (s.length < 1) return -1;
        b[0] = (uint8_t)latency;
        return 1;
    case siobitmode: {
        int m = s.value >> 8;
        if (m == 0) {
            // Reset: every pin an input again, which the box sees floating.
            lowd = highd = 0;
            input.clear();
        }
        mode = m;
        pins(0);
        return 0;
    }
    case siostatus:
        if (s.length < 2) return -1;
        b[0] = 0x31;
        b[1] = 0x60;
        return 2;
    case siopins:
        if (s.length < 1) return -1;
        b[0] = adbus();
        return 1;
    case siomodem:
    case sioflow:
    case siobaud:
    case siodata:
    case sioevent:
    case sioerror:
        return 0;
    default:
        return -1;
    }
}

// The levels the box's connector gets, as a parallel port's data and
// control registers would give them: D0-D3 from ACBUS0-3; STROBE and AUTO
// FEED, which the port inverts, from ADBUS4 and ADBUS6. A line that no pin
// drives floats high. Only a change reaches the box.
void ft232h::pins(long long c) {
    rig.pass(c);
    int d = 0;
    for (int j = 0; j < 4; j++) d |= level(highv, highd, j) << j;
    int k = (level(lowv, lowd, 4) ^ 1) | (level(lowv, lowd, 6) ^ 1) << 1;
    if (d != data) rig.out(base, data = d);
    if (k != ctl) rig.out(base + 2, ctl = k);
}

// The pins of ADBUS and ACBUS as a read finds them: an output's own level,
// an input's from the box's status lines (ERROR on ADBUS5; SELECT, PAPER
// END, ACK and BUSY on ACBUS4-7), a pin wired to nothing pulled up.
uint8_t ft232h::adbus() {
    uint8_t v = 0;
    for (int j = 0; j < 8; j++) v |= (uint8_t)(level(lowv, lowd, j) << j);
    if (!(lowd >> 5 & 1)) v = (uint8_t)((v & ~0x20) | pin15(rig.in(base + 1)) << 5);
    return v;
}

uint8_t ft232h::acbus() {
    uint8_t v = 0;
    for (int j = 0; j < 8; j++) v |= (uint8_t)(level(highv, highd, j) << j);
    if ((highd & 0xF0) == 0xF0) return v;
    int s = rig.in(base + 1);
    const int from[4] = {pin13(s), pin12(s), pin10(s), pin11(s)};
    for (int j = 0; j < 4; j++)
        if (!(highd >> (4 + j) & 1)) v = (uint8_t)((v & ~(1 << (4 + j))) | from[j] << (4 + j));
    return v;
}

void ft232h::out(const uint8_t *b, size_t n) {
    outs++;
    if (cost.real) {
        long long behind = rclockns() - cost.origin - rig.now();
        if (behind > 0) rig.pass(behind);
    }
    input.insert(input.end(), b, b + n);
    run();
}

size_t ft232h::in(uint8_t *b, size_t n) {
    ins++;
    size_t k = 0, took = 0;
    // Packets of two status bytes and up to 510 answers; the one that is
    // not full ends the transfer.
    while (k + 2 <= n) {
        b[k++] = 0x32;
        b[k++] = 0x60;
        size_t room = std::min(packet - 2, n - k);
        size_t m = std::min(room, answers.size() - took);
        memcpy(b + k, answers.data() + took, m);
        k += m;
        took += m;
        if (m < packet - 2) break;
    }
    answers.erase(answers.begin(), answers.begin() + (long)took);
    if (took) {
        trips++;
        rig.pass(cost.rtt);
    }
    // The answers of commands that take the chip time (the clocked pauses)
    // come when that time has passed on the real clock too.
    if (cost.real) {
        long long t = cost.origin + rig.now();
        timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    // Room for answers again: what waited for it runs on.
    if (took) run();
    return k;
}

// Runs the commands that have come, in order, while the chip has room for
// their answers; one that has not come whole waits for the rest.
void ft232h::run() {
    size_t at = 0;
    while (at < input.size() && answers.size() < txbuf) {
        int k = step(input.data() + at, input.size() - at);
        if (k == 0) break;
        at += (size_t)k;
    }
    input.erase(input.begin(), input.begin() + (long)at);
    if (input.size() > rxbuf)
        fault("more than the chip's 1 KB of commands wait behind answers the host does not read: a real FT232H "
              "stops taking bulk OUT here");
}

int ft232h::step(const uint8_t *b, size_t n) {
    if (mode != mpsse) {
        // Not in MPSSE mode the bytes drive nothing the box uses.
        return 1;
    }
    auto need = [&](size_t k) { return n >= k; };
    long long period = (1 + div) * 2 * 1000LL / (div5 ? 12 : 60);
    switch (b[0]) {
    case 0x80:
    case 0x82:
        if (!need(3)) return 0;
        if (b[0] == 0x80)
            lowv = b[1], lowd = b[2];
        else
            highv = b[1], highd = b[2];
        pins(cost.gpio);
        return 3;
    case 0x81:
        rig.pass(cost.gpio);
        answers.push_back(adbus());
        return 1;
    case 0x83:
        rig.pass(cost.gpio);
        answers.push_back(acbus());
        return 1;
    case 0x84:
    case 0x85:
    case 0x87:
    case 0x8C:
    case 0x8D:
    case 0x96:
    case 0x97:
        rig.pass(cost.other);
        return 1;
    case 0x8A:
    case 0x8B:
        div5 = b[0] == 0x8B;
        rig.pass(cost.other);
        return 1;
    case 0x86:
        if (!need(3)) return 0;
        div = b[1] | b[2] << 8;
        rig.pass(cost.other);
        return 3;
    case 0x8E:
        if (!need(2)) return 0;
        rig.pass((b[1] + 1) * period);
        return 2;
    case 0x8F:
        if (!need(3)) return 0;
        rig.pass(((b[1] | b[2] << 8) + 1) * 8 * period);
        return 3;
    case 0x9C:
    case 0x9D: {
        // Clocks (n + 1) x 8 bits, or until GPIOL1 (ADBUS5) is high (0x9C)
        // or low (0x9D): the line is looked at every clock.
        if (!need(3)) return 0;
        long long bits = ((b[1] | b[2] << 8) + 1) * 8LL;
        int want = b[0] == 0x9C;
        for (long long k = 0; k < bits && (adbus() >> 5 & 1) != want; k++) rig.pass(period);
        return 3;
    }
    default:
        // A command the engine does not know: it answers "bad command"
        // and the byte. Programs send 0xAA or 0xAB on purpose, to find
        // the start of the chip's answers.
        bad++;
        if (b[0] != 0xAA && b[0] != 0xAB) {
            char t[80];
            snprintf(t, sizeof t, "the program sent MPSSE command %02X, which the bridge's link has no use for", b[0]);
            fault(t);
        }
        answers.push_back(0xFA);
        answers.push_back(b[0]);
        return 1;
    }
}
