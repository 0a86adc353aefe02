// SPDX-License-Identifier: GPL-2.0-or-later
// A production run (--repeat): chip after chip, each with its line, and
// the summary of the lot.
#include <cerrno>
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

bool gangserial(run &r) {
    if (!ganged() || !opt.serial || memberserial(&r.bx.rec.ser)) return true;
    usedup();
    return false;
}

// "N byte" or "N bytes".
const char *bytes(int n) { return n == 1 ? "byte" : "bytes"; }

void usedup() {
    cprintf("The serial numbers are used up: the next does not fit in %d %s.\n", opt.serbytes, bytes(opt.serbytes));
}


void serialplan() {
    if (!opt.serial) return;
    char b[msgsize + 256];
    unsigned long long top = sertop();
    if (opt.serlog) {
        unsigned long long hi = 0;
        if (!opt.log) crash("The serial number's START log is read from the log: give --log=FILE too.", exfatal);
        if (!loghighest(opt.log, &hi)) {
            if (errno)
                snprintf(b, sizeof b, "Cannot read the log '%s': %s.", opt.log, strerror(errno));
            else
                snprintf(b, sizeof b, "The log '%s' has no chip that passed with a serial number%s%s: START log has none to go on from.",
                         opt.log, opt.lot ? " of the lot " : "", opt.lot ? opt.lot : "");
            crash(b, exfatal);
        }
        if (hi > top || opt.serstep > top - hi) {
            snprintf(b, sizeof b, "The serial numbers are used up: the next after %llu does not fit in %d %s.", hi,
                     opt.serbytes, bytes(opt.serbytes));
            crash(b, exfatal);
        }
        opt.serstart = hi + opt.serstep;
    }
    // A gang's boxes do N chips each.
    unsigned long long n = (unsigned long long)opt.repeatn * (unsigned long long)(gangsize() ? gangsize() : 1);
    if (opt.repeat && n > 0 && (n - 1) * opt.serstep > top - opt.serstart) {
        snprintf(b, sizeof b,
                 "The serial numbers of %llu chips from %llu by %llu do not fit in %d %s (%s): the largest is %llu.", n,
                 opt.serstart, opt.serstep, opt.serbytes, bytes(opt.serbytes), serfmtname(opt.serfmt), top);
        crash(b, exfatal);
    }
}

// The sequence on chip after chip, each taken out before the next is
// waited for, until N chips are done or a wait ends by a key or its time.
// A chip that failed keeps its serial number for the next. 1 when a chip
// failed, when the serial numbers ran out, and when fewer chips were done
// than --repeat=N asks for (none at all without N).
int batch(run &r) {
    chiprec &rec = r.bx.rec;
    int sgn[3], n = 0, bad = 0;
    bool out = false;
    unsigned long long top = opt.serial ? sertop() : 0;
    while (chipwait(r, sgn)) {
        if (!gangserial(r)) {
            out = true;
            break;
        }
        onechip(r, ++n, sgn);
        bool failed = chipfailed(rec);
        bad += failed;
        chipline(rec);
        if (opt.repeatn && n == opt.repeatn) break;
        if (opt.serial && !failed && !ganged()) {
            if (opt.serstep > top - rec.ser) {
                usedup();
                out = true;
                break;
            }
            rec.ser += opt.serstep;
        }
        if (!emptywait(r, sgn)) break;
    }
    if (!ganged()) kbend();
    cprintf("%d chip%s: %d passed, %d failed", n, n == 1 ? "" : "s", n - bad, bad);
    bool few = opt.repeatn ? n < opt.repeatn : n == 0;
    if (few && opt.repeatn)
        cprintf("; %lld asked for.\n", opt.repeatn);
    else if (few)
        cprintf("; no chip was done.\n");
    else
        cprintf(".\n");
    hfree(r.bx.img);
    r.bx.img = nullptr;
    closing();
    return bad || out || few ? exbad : exok;
}
