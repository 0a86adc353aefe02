// SPDX-License-Identifier: GPL-2.0-or-later
// A production run (--repeat): chip after chip, each with its line, and
// the summary of the lot.
#include <cstdio>
#include <cstring>

#include "front.h"
#include "platform.h"

namespace {

// The chip's line of a production run: its number, its serial, and passed,
// or the step that failed with its count.
void chipline(const chiprec &rec) {
    cprintf("Chip %d", rec.n);
    if (rec.serial) cprintf(" (serial %llu)", rec.ser);
    if (!chipfailed(rec)) {
        cprintf(": passed.\n\n");
        return;
    }
    const char *step = rec.step[rec.last];
    int k = rec.count[rec.last];
    const char *what = strcmp(step, "verify") ? "error" : "difference";
    cprintf(": failed in %s (%d %s%s).\n\n", step, k, what, k == 1 ? "" : "s");
}

}  // namespace

// The sequence on chip after chip, each taken out before the next is
// waited for, until N chips are done or a wait ends by a key or its time.
// A chip that failed keeps its serial number for the next. 1 when a chip
// failed.
int batch(run &r) {
    chiprec &rec = r.bx.rec;
    int sgn[3], n = 0, bad = 0;
    unsigned long long top = (1ULL << (8 * opt.serbytes)) - 1;
    while (chipwait(r, sgn)) {
        onechip(r, ++n, sgn);
        bool failed = chipfailed(rec);
        bad += failed;
        chipline(rec);
        if (opt.repeatn && n == opt.repeatn) break;
        if (opt.serial && !failed) {
            if (opt.serstep > top - rec.ser) {
                cprintf("The next serial number does not fit in %d bytes.\n", opt.serbytes);
                break;
            }
            rec.ser += opt.serstep;
        }
        if (!emptywait(r, sgn)) break;
    }
    kbend();
    cprintf("%d chip%s: %d passed, %d failed.\n", n, n == 1 ? "" : "s", n - bad, bad);
    hfree(r.bx.img);
    r.bx.img = nullptr;
    cprintf("\n\376 Terminated.\n\n");
    return bad ? exbad : exok;
}

