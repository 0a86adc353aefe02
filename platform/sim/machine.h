// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC behind kelvor-sim: the rig on its ports (the box with its
// chips, the clock, the records), and its keyboard, heap and random numbers.
#pragma once

#include <cstddef>

#include "emu/rig.h"

namespace sim {

class machine : public emu::rig {
public:
    // prog: the program that the machine's own stderr lines name.
    explicit machine(const char *p = "kelvor-sim") : rig(p) {}

    int kbhit();
    void kbpace();
    int getch();
    void kbstart();
    char *halloc(int n);
    int random(int n);

private:
    bool keydue() const;      // a scripted key is there to take
    bool keyahead() const;    // a scripted key is still to come
    void pace();

    long long keypolls = 0;   // keyboard polls so far
    size_t keysread = 0;      // scripted key codes taken
    long long pacereal = -1, pacevirt = 0;  // the first paced poll: real and virtual time
};

}  // namespace sim
