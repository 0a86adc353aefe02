// SPDX-License-Identifier: GPL-2.0-or-later
// The box out of its rest state, and the run that ends while it is.
//
// At rest the box holds mode 0 (read signature) and register 3 = 9: RST at
// 5 V, PROG high, XTAL1 low, the link idle; a chip may be taken out then.
// The chip operations take it out of rest (RST at 12 V, a write mode, P1
// driven by the box) and put it back at their end. A run that ends in
// between, by a fatal error or a fatal signal, would leave RST at 12 V and
// a write mode set: the chip under VPP, pulled out of the socket by a user
// who saw the program end. So the end of such a run brings the link to
// idle and puts the box at rest itself, before the port is released.
#include <csignal>

#include "platform.h"
#include "utl.h"

namespace {

volatile sig_atomic_t away;  // the box is out of rest
int *at;                     // its port triple
bool hooked;                 // xstop is registered for the end of the run

}  // namespace

// Signals wait for the end of a port access first, then the box is marked:
// a signal that came in between finds the box still at rest, as it is.
void xleave(int *a) {
    if (!hooked) {
        hooked = true;
        patend(xstop);
    }
    pwait(1);
    at = a;
    away = 1;
}

void xback() {
    if (!away) return;
    away = 0;
    pwait(0);
}

int xaway() { return away; }

// The stop move: the transaction under way abandoned (eidle), PROG raised
// (a pulse that began before the end ends as the chip wants it ended, VPP
// still on for the two short pauses after it), then the rest state of a
// finished run: the neutral mode with PROG high, then RST at 5 V. No PROG
// pulse begins here. A port that stopped answering gets nothing.
void xstop() {
    if (!away || plost(at[0])) return;
    int *a = at;
    eidle(a);
    ctlup(a, bprog);
    delay(0);
    delay(0);
    setmode(a, mdsign);
    setctl(a, bprog | brst5v);
    away = 0;
}
