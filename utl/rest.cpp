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
#include "platform.h"
#include "utl.h"

namespace {

// The box that left its rest state last, as the end of the run finds it
// (xstop, which may run in a signal handler).
box *volatile outbox;
bool hooked;  // xstop is registered for the end of the run

}  // namespace

// Signals wait for the end of a port access first, then the box is marked:
// a signal that came in between finds the box still at rest, as it is.
void xleave(box &b) {
    if (!hooked) {
        hooked = true;
        patend(xstop);
    }
    pwait(1);
    outbox = &b;
    b.away = 1;
}

// A link that queues sends the rest move first: at rest is on the wire.
void xback(box &b) {
    if (!b.away) return;
    b.lk->flush();
    b.away = 0;
    if (outbox == &b) outbox = nullptr;
    pwait(0);
}

// The stop move: the transaction under way abandoned (eidle), PROG raised
// (a pulse that began before the end ends as the chip wants it ended, VPP
// still on for the two short pauses after it), then the rest state of a
// finished run: the neutral mode with PROG high, then RST at 5 V. No PROG
// pulse begins here. A port that stopped answering gets nothing. A link
// that queues sends the move before the port is released.
void xstop() {
    box *b = outbox;
    if (!b || !b->away || b->lk->lost()) return;
    eidle(*b);
    ctlup(*b, bprog);
    b->lk->pause();
    b->lk->pause();
    setmode(*b, mdsign);
    setctl(*b, bprog | brst5v);
    b->lk->flush();
    b->away = 0;
}
