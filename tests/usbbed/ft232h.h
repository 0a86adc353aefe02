// SPDX-License-Identifier: GPL-2.0-or-later
// An emulated FTDI FT232H as usbbed serves it: its USB side (the vendor
// requests on the control endpoint, bulk OUT 0x02 and bulk IN 0x81 of 512
// bytes) and its MPSSE engine, whose GPIO pins drive the emulated box and
// chip through a cable to the box's DB-25.
//
// The cable is the bed's own, written from the box's connector and the
// chip's data sheet, never from the program's pin table: ADBUS4 to pin 1
// (STROBE), ADBUS5 from pin 15 (ERROR), ADBUS6 to pin 14 (AUTO FEED),
// ACBUS0-3 to pins 2-5 (D0-D3), ACBUS4-7 from pins 13, 12, 10, 11 (SELECT,
// PAPER END, ACK, BUSY). The box's rig sees those pin levels as a parallel
// port's registers would carry them.
//
// Time: the rig runs on its virtual clock, and the engine moves it on by
// what each command takes (the GPIO commands, the clocked pauses), plus a
// round trip for each bulk IN transfer that carries answers, so that the
// chip judges the bridge's timing and not the bed's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/rig.h"

// The costs the engine counts, in nanoseconds.
struct ftcosts {
    long long gpio = 100;      // a GPIO command (0x80-0x83)
    long long other = 50;      // a set-up command (clock, loop-back)
    long long rtt = 125000;    // a round trip: a bulk OUT and the bulk IN that answers it
    // Whether the chip's time and the bed's real clock keep up with each
    // other (the host's own time counts, and the answers come when the
    // chip's time has passed), or only the costs count.
    bool real = true;
    long long origin = 0;      // the real clock's time when the chip's clock was 0
};

// A control request's set-up packet.
struct ftsetup {
    uint8_t type, request;
    uint16_t value, index, length;
};

class ft232h {
public:
    // The box on rig r at port base, with costs c.
    ft232h(emu::rig &r, int port, const ftcosts &c) : rig(r), base(port), cost(c) {}

    // A control request: the bytes it answers (an IN request) into data,
    // at most s.length; -1 for a request the chip stalls.
    int control(const ftsetup &s, uint8_t *data);

    // Bulk OUT: the bytes go into the engine's input and run. With
    // cost.real the chip's clock first catches up with the real clock:
    // the chip waited for them that long.
    void out(const uint8_t *b, size_t n);
    // Bulk IN of at most n bytes: packets of 512 bytes, each the two modem
    // status bytes and then answers. Counts a round trip when answers go.
    size_t in(uint8_t *b, size_t n);

    // Answers waiting in the chip to go to the host.
    size_t waiting() const { return answers.size(); }

    // The chip's figures: bulk transfers each way, the bulk INs that
    // carried answers (the round trips), commands the engine did not know.
    long long outs = 0, ins = 0, trips = 0, bad = 0;
    // The lines of what the engine did wrong by the program (a command it
    // does not know, answers that overflowed its buffer), once each.
    std::vector<std::string> faults;

private:
    void run();
    int step(const uint8_t *b, size_t n);  // one command at b: its length, 0 when incomplete
    void pins(long long cost);
    uint8_t adbus();
    uint8_t acbus();
    void fault(const std::string &s);

    emu::rig &rig;
    int base;
    ftcosts cost;
    int mode = 0;            // the bit mode: 0 reset, 2 MPSSE
    int latency = 16;
    uint8_t lowv = 0, lowd = 0, highv = 0, highd = 0;  // ADBUS, ACBUS: levels and directions
    int div = 0xFFFF;        // the clock divisor
    bool div5 = true;        // the 12 MHz base clock, not 60 MHz
    std::vector<uint8_t> input;    // commands not yet run
    std::vector<uint8_t> answers;  // for bulk IN
    int data = -1, ctl = -1;       // what the box last saw, as the port's data and control registers
};
