// SPDX-License-Identifier: GPL-2.0-or-later
// The wait for the chip: signature reads every 100 ms until the chip
// waited for has answered three times in a row, and in a production run
// the wait for it to be taken out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "front.h"
#include "platform.h"

namespace {

// What a signature that came the same on three reads in a row, with
// another device code than the one waited for, says about the socket, on
// standard error; true when it said it. An empty socket reads FF FF FF,
// which is no chip to name. On a console the warning gets a line of its own
// below the wait's line, and the wait goes on under it.
bool otherchip(const run &r, const int *sgn) {
    if (sgn[0] == 0xFF && sgn[1] == 0xFF && sgn[2] == 0xFF) return false;
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
        fflush(stdout);
        fputc('\n', stderr);
    }
    const chipkind *k = chipbycode(sgn[1]);
    if (k)
        warn("the chip in the socket answers %02X %02X %02X: an %s, and this run waits for the %s; kelvor "
             "--chip=%s programs it",
             sgn[0], sgn[1], sgn[2], k->name, r.want->name, k->name);
    else if (r.want)
        warn("the socket answers %02X %02X %02X on every read: device code %02X, not the %02X of the %s; --chip "
             "takes AT89C1051 (11), AT89C2051 (21), AT89C4051 (41) or auto",
             sgn[0], sgn[1], sgn[2], sgn[1], r.want->code, r.want->name);
    else
        warn("the socket answers %02X %02X %02X on every read: device code %02X, none of the AT89C1051 (11), "
             "AT89C2051 (21) and AT89C4051 (41)",
             sgn[0], sgn[1], sgn[2], sgn[1]);
    return true;
}

}  // namespace

// Once the box's port has stopped answering, every read from it since is a
// port with nothing on it, whatever the chip holds: the run ends here, before
// anything read since is reported or saved.
void answering(box &b) {
    if (b.lk->lost()) crash("Hardware error: The port stopped answering, so what the chip holds is not known.", exfatal);
}

namespace {

// The end of --wait's time from now, 0 when there is none.
long long waitend() {
    return opt.wait ? clockns() + opt.wait * 1000000000LL : 0;
}

// After a pass of a wait for the socket that did not end it: 1 when a key
// was pressed (the keys drained), 2 when the time of --wait has run out on
// a pass that may end it (late), else 0. Either end completes the wait's
// line.
int waitstop(long long end, bool late) {
    int why = 0;
    if (ganged() ? memberkey() : kbhit()) {
        while (ganged() ? memberkey() : kbhit()) ganged() ? memberget() : getch();
        why = 1;
    } else if (late && end && clockns() >= end) {
        why = 2;
    }
    if (why) cprintf("\n");
    return why;
}

const char nochip[] = "No chip was found in %d second%s.";

}  // namespace

bool chipwait(run &r, int *sgn) {
    box &bx = r.bx;
    int last[3] = {-1, -1, -1};
    bool told = false;
    long long end = waitend();
    // The keys count from the start of the wait, before its first pass:
    // what was typed before it is dropped now, not at the first poll.
    if (!ganged()) kbstart();
    for (int match = 0, same = 0;;) {
        getsign(bx, sgn);
        cprintf("\rLooking for chip ... ");
        clreol();
        answering(bx);
        bool fits = r.want ? sgn[1] == r.want->code : chipbycode(sgn[1]) != nullptr;
        match = !fits ? 0 : match && sgn[1] == last[1] ? match + 1 : 1;
        if (match == 3) break;
        cprintf("not found (%02X %02X %02X). Please, insert %s ... ", sgn[0], sgn[1], sgn[2],
                r.want ? r.want->name + 2 : "89C1051, 89C2051 or 89C4051");
        same = memcmp(sgn, last, sizeof(last)) ? 1 : same + 1;
        memcpy(last, sgn, sizeof(last));
        if (same == 3 && !told) told = otherchip(r, sgn);
        delay(100);
        int why = waitstop(end, match == 0);
        if (why == 1 && !opt.repeat) crash(2);
        if (why == 2) {
            char b[msgsize];
            snprintf(b, sizeof b, nochip, opt.wait, opt.wait == 1 ? "" : "s");
            if (!opt.repeat) crash(b, exfatal);
            cprintf("%s\n", b);
        }
        if (why) return false;
    }
    // A production run keeps the keyboard: a key pressed while a chip is
    // programmed waits for the next wait.
    if (!opt.repeat && !ganged()) kbend();
    // With --chip=auto the chip found is the run's from here on.
    r.want = chipbycode(sgn[1]);
    bx.kind = r.want;
    cprintf("found.\n");
    cprintf("Reading signature bytes ... %X %X %X", sgn[0], sgn[1], sgn[2]);
    if (sgn[0] == 0x1E) cprintf("  (wow, it's really original Atmel!)");
    cprintf("\n\n");
    serialfits(bx.size());
    // The register numbers 1 and 2 that a nibble read leaves on the data
    // lines, read back as they are: no chip has answered.
    if (sgn[0] == 0x21 && sgn[1] == 0x21 && sgn[2] == 0x21)
        warn("the signature 21 21 21 is what a loop-back plug or a box without its read path answers, not a "
             "chip; test the box with kelvor --check-box");
    return true;
}

namespace {

// The look that tells the chip in the socket from the next one: its first
// bytes, as many as lookmax; none when lock bit 2 keeps the chip from being
// read.
constexpr int lookmax = 16;

bool look(run &r, char *p) {
    if (r.lockbits & 2) return false;
    xpeek(r.bx, p, 0, std::min(lookmax, r.bx.size()));
    answering(r.bx);
    return true;
}

bool empty(const int *s) { return s[0] == 0xFF && s[1] == 0xFF && s[2] == 0xFF; }

}  // namespace

// Only an empty socket (FF FF FF three times in a row) is a chip taken
// out; a chip that still answers, whatever it answers, is not. A chip put
// in before the socket read empty is told from the one just done where it
// can be: by another signature of the family three times in a row, or by
// its first bytes against those the done chip showed at the start of the
// wait. Where it cannot be (the done chip locked with lock bit 2, or
// showing what an erased chip shows), and where the same chip still shows
// after some seconds (it may be one identical to it), standard error says
// a chip is still in the socket and that a key takes it as the next one.
bool emptywait(run &r, const int *sgn) {
    cprintf("Take out the chip ... ");
    long long end = waitend();
    char base[lookmax], now[lookmax];
    int n = std::min(lookmax, r.bx.size());
    bool can = look(r, base);
    if (can) {
        can = false;
        for (int k = 0; k < n; k++) can |= base[k] != '\xFF';
    }
    bool told = false;
    for (int out = 0, other = 0, pass = 0;; pass++) {
        int s[3];
        getsign(r.bx, s);
        answering(r.bx);
        out = empty(s) ? out + 1 : 0;
        if (out == 3) break;
        bool mine = !memcmp(s, sgn, sizeof s);
        other = !empty(s) && !mine && chipbycode(s[1]) ? other + 1 : 0;
        bool swapped = other == 3;
        if (!swapped && mine && can && pass % 5 == 4) swapped = look(r, now) && memcmp(now, base, (size_t)n) != 0;
        if (swapped) {
            cprintf("another chip is in.\n");
            return true;
        }
        // A chip that can be told, still the same after about five seconds,
        // may be an identical one: said so too.
        if (mine && !told && pass == (can ? 40 : 2)) {
            if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
                fflush(stdout);
                fputc('\n', stderr);
            }
            warn("chip %d, or one this run cannot tell from it, is still in the socket: take it out, or press a "
                 "key to take it as the next chip",
                 r.bx.rec.n);
            told = true;
        }
        delay(100);
        if (int why = waitstop(end, true)) {
            if (why == 1 && told) return true;
            if (why == 2) cprintf("The chip was not taken out in %d second%s.\n", opt.wait, opt.wait == 1 ? "" : "s");
            return false;
        }
    }
    cprintf("done.\n");
    return true;
}
