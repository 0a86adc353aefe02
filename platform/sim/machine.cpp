// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC's keyboard, heap and random numbers.
#include <algorithm>
#include <cstdlib>

#include "common/common.h"
#include "sim/machine.h"

namespace sim {

// A scripted key waits from the given poll on until its codes are taken.
bool machine::keydue() const {
    const emu::scenario &s = scene();
    return s.keypoll > 0 && keypolls >= s.keypoll && keysread < s.keycodes.size();
}

bool machine::keyahead() const {
    const emu::scenario &s = scene();
    return s.scripted && s.keypoll > 0 && keysread < s.keycodes.size();
}

// With the virtual clock, a chip wait that no scripted key can end waits as
// on the real clock: each keyboard poll waits until as much real time has
// passed since the first such poll as virtual time has.
void machine::pace() {
    long long r = rclockns();
    if (pacereal < 0) {
        pacereal = r;
        pacevirt = now();
        return;
    }
    long long due = pacereal + (now() - pacevirt);
    if (due - r >= 1000000) rdelay(int((due - r) / 1000000));
}

int machine::kbhit() {
    if (scene().virtclock && !keyahead()) pace();
    if (!scene().scripted) return tkbhit();
    keypolls++;
    return keydue();
}

// A gang's box takes its keys from the gang: on the virtual clock its chip
// wait keeps the real clock's pace all the same.
void machine::kbpace() {
    if (scene().virtclock) pace();
}

// Scripted keys come at their polls; the terminal's are taken now.
void machine::kbstart() {
    if (!scene().scripted) tkbstart();
}

int machine::getch() {
    if (!scene().scripted) return tgetch();
    if (keydue()) return scene().keycodes[keysread++];
    return 0;
}

char *machine::halloc(int size) { return scene().heapfail ? nullptr : (char *)malloc(size); }

int machine::random(int range) {
    if (scene().random < 0) return rscale(rnd15(), range);
    return std::min(scene().random, std::max(range - 1, 0));
}

}  // namespace sim
