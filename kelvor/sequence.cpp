// SPDX-License-Identifier: GPL-2.0-or-later
// The command sequence on the chip taken: read, clear, write, verify, each
// when its letter occurs in the command word, always in that order, with
// their lines, and the chip's record for the log.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front.h"
#include "platform.h"
#include "progress.h"

namespace {

// A chip operation on the box b under the progress bar: the bar shows
// while it runs and is gone before the step's result text, which only
// comes when the port answered all through the operation.
template <class F>
int barred(box &b, F op) {
    barstart(b);
    int er = op();
    barstop(b);
    answering(b);
    return er;
}

// The result text of clear, write and verify: ok when the operation counted
// nothing, else bad with the count (ok has no conversion for it). The
// count of a compare with the image (cmp) is followed on standard error by
// the first addresses where the chip differs.
void tell(const box &bx, int er, const char *ok, const char *bad, bool cmp) {
    cprintf(er ? bad : ok, er);
    if (!er || !cmp || !bx.ndiff) return;
    std::string t;
    char b[40];
    for (int k = 0; k < bx.ndiff && k < xdiffmax; k++) {
        snprintf(b, sizeof b, "%s%03X (chip %02X, file %02X)", k ? ", " : "", bx.diff[k].addr, bx.diff[k].chip,
                 bx.diff[k].file);
        t += b;
    }
    if (bx.ndiff > xdiffmax) {
        snprintf(b, sizeof b, " and %d more", bx.ndiff - xdiffmax);
        t += b;
    }
    warn("the chip differs at %s", t.c_str());
}

// A chip that reads FFh at every address, after a read or a verify that
// found differences: erased, or its reads blocked by both lock bits.
void blank(bool allff) {
    if (allff)
        warn("the chip reads FFh at every address: it is erased, or locked with both lock bits (which make every "
             "read FFh)");
}

// A step's count into the chip's record; clear, write and verify decide
// its verdict, the last of them that ran.
int noted(chiprec &rec, const char *step, int er) {
    rec.step[rec.nsteps] = step;
    rec.count[rec.nsteps] = er;
    if (strcmp(step, "read")) rec.last = rec.nsteps;
    rec.nsteps++;
    return er;
}

// The run's image, as the files take it: the box's buffer for its chip,
// the byte of what a file leaves unnamed, and the files' format.
image imageof(box &b) { return {b.img, b.size(), opt.fill, opt.fillset != 0, opt.format}; }

// The serial number's bytes that fall on bytes the file gives, one stderr
// line naming them; none when the file's bytes there are all 00h or all
// FFh, a place kept for it. A byte the file gives is one that two loads,
// with gaps of 00h and of FFh, agree on.
void overlap(run &r, const char *fn) {
    if (r.overlapseen) return;
    r.overlapseen = true;
    box &b = r.bx;
    int n = b.size();
    char *z = halloc(n), *f = halloc(n);
    if (!z || !f) {
        hfree(z);
        hfree(f);
        return;
    }
    char msg[msgsize];
    loadnote note;
    bool ok = !tryload({z, n, 0x00, true, opt.format}, fn, 0, msg, &note) &&
              !tryload({f, n, 0xFF, true, opt.format}, fn, 0, msg, &note);
    std::string t;
    int given = 0, zeros = 0, ones = 0;
    for (int a = opt.seraddr; ok && a < opt.seraddr + opt.serbytes && a < n; a++) {
        if (z[a] != f[a]) continue;
        unsigned char c = (unsigned char)z[a];
        char w[16];
        snprintf(w, sizeof w, "%s%03X (%02X)", given ? ", " : "", a, c);
        t += w;
        given++;
        zeros += c == 0x00;
        ones += c == 0xFF;
    }
    hfree(z);
    hfree(f);
    if (!given || zeros == given || ones == given) return;
    warn("the serial number's bytes fall on bytes that '%s' gives: %s; the serial number takes their place", fn,
         t.c_str());
}

// The load step of write and verify; what the load found worth a word goes
// to standard error once its line is complete, each line once a run. The serial number goes into
// the image, and the image into the record's hash (the write's, else the
// verify's).
void loadstep(run &r, bool write) {
    box &b = r.bx;
    const char *fn = r.fn;
    cprintf("Loading file '%s' ... ", fn);
    loadnote note = load(imageof(b), fn, 0);
    cprintf("done.\n");
    lwarn(fn, b.size(), note, &r.said);
    if (opt.serial) {
        overlap(r, fn);
        putserial(b.img, b.rec.ser);
    }
    if (write || !b.rec.hashed) {
        imagehash(b.img, b.size(), b.rec.sha);
        b.rec.fhashed = filehash(fn, b.rec.fsha);
    }
    b.rec.hashed = 1;
}

// Where the chip differed from the image in the compare just made, for the
// log.
void keepdiff(box &b) {
    b.rec.ndiff = b.ndiff;
    for (int k = 0; k < xdiffmax; k++) b.rec.diff[k] = b.diff[k];
}

// The run as the chip's line in the log names it.
logrun lrof(const run &r) {
    return {ganged() ? gangtag() : r.bx.lk->port(), r.cmd, r.fn, r.bx.kind ? r.bx.kind->name : nullptr, r.lockbits};
}

// The step the chip's sequence is in now, for the end of a run cut off;
// begun: the step has gone to the chip (not only loaded its file).
void under(const run &r, const char *step, bool begun = true) {
    logstep(r.bx.rec, lrof(r), (double)(clockns() - r.chipt0) / 1e9, step, begun);
}

// Before the chip is erased for a write or verify, the file they will load
// is tried: a file that would stop the run at its load stops it now, as it
// would then, and the chip keeps its content.
void precheck(box &b, const char *fn) {
    char msg[msgsize];
    loadnote note;
    if (loadable(imageof(b), fn, msg, &note)) {
        cprintf("Loading file '%s' ... ", fn);
        cannotopen(fn, note);
        crash(msg, exfatal);
    }
}

}  // namespace

// The name is only looked at, so that a mistyped name is known before the
// chip goes in: nothing is opened, so a FIFO keeps its bytes for the load. A
// read in the same run makes the file itself.
void lookahead(run &r) {
    const char *cmd = r.cmd, *fn = r.fn;
    if (!fn || !strpbrk(cmd, "wv") || strchr(cmd, 'r')) return;
    pastchip(r, r.want);
    struct stat st;
    int e = stat(fn, &st) != 0                                 ? errno
            : S_ISDIR(st.st_mode)                              ? EISDIR
            : faccessat(AT_FDCWD, fn, R_OK, AT_EACCESS) != 0 ? errno
                                                               : 0;
    if (e) warn("cannot read '%s': %s; the %s will stop at its load", fn, strerror(e), strchr(cmd, 'w') ? "write" : "verify");
}

// The line names the first address past the chip and the smallest chip
// that holds the file, by --chip's name for it; a file read by the same
// run's r is not looked at.
void pastchip(run &r, const chipkind *k) {
    const char *fn = r.fn;
    int size = k ? k->size : xmax;
    readnote rn;
    if (!fn || !strpbrk(r.cmd, "wv") || strchr(r.cmd, 'r') || !reach({nullptr, size, 0, false, opt.format}, fn, &rn))
        return;
    long long need = std::max(rn.end, rn.past + 1);
    const chipkind *fits = nullptr;
    for (const chipkind &c : chips)
        if (!fits && c.size >= need) fits = &c;
    char holds[64];
    if (fits)
        snprintf(holds, sizeof holds, "--chip=%s holds it", fits->name + 5);
    else
        snprintf(holds, sizeof holds, "no chip of the family holds it");
    if (k)
        warnonce(&r.said, "'%s' holds data at %04llXh, past the %s's %d bytes: %s", fn, rn.past, k->name, k->size,
                 holds);
    else
        warnonce(&r.said, "'%s' holds data at %04llXh, past the %d bytes of the largest chip: %s", fn, rn.past,
                 size, holds);
}

namespace {

// The command sequence on the chip just taken: read, clear, write, verify,
// each when its letter occurs in cmd, each step's count kept in crec.
// Returns the count of the last clear, write or verify.
int sequence(run &r) {
    box &b = r.bx;
    chiprec &rec = b.rec;
    const char *cmd = r.cmd, *fn = r.fn;
    int lockbits = r.lockbits;
    int er = 0;
    // Lock bits 1 and 2 together disable reading the chip: when the run
    // also verifies, the write leaves its lock bits to after the verify's
    // compare, and they are written whatever it found, as the write writes
    // them whatever its count.
    int wlock = strchr(cmd, 'w') && strchr(cmd, 'v') ? 0 : lockbits;
    writenote wn{};
    if (strchr(cmd, 'r')) {
        under(r, "read");
        cprintf("Reading chip ... ");
        noted(rec, "read", barred(b, [&] { return xread(b, b.img), 0; }));
        cprintf("done.\n");
        save(imageof(b), fn);
        cprintf("done.\n");
        blank(std::all_of(b.img, b.img + b.size(), [](char c) { return (unsigned char)c == 0xFF; }));
        if (r.replaces)
            warn("the read has replaced '%s', which was there before this run: %s the chip's content from it, not "
                 "that file",
                 fn, !strchr(cmd, 'v') ? "the write loads" : !strchr(cmd, 'w') ? "the verify loads" : "the write and the verify load");
    }
    if (strchr(cmd, 'c')) {
        under(r, "clear", false);
        if (strpbrk(cmd, "wv")) precheck(b, fn);
        under(r, "clear");
        cprintf("Clearing chip ... ");
        er = noted(rec, "clear", barred(b, [&] { return xclear(b); }));
        tell(b, er, "successful (verified).\n", "%i errors!\n", false);
    }
    if (strchr(cmd, 'w')) {
        under(r, "write", false);
        loadstep(r, true);
        under(r, "write");
        cprintf("Writing to chip (lockbits 1=%s 2=%s) ... ", lockbits & 1 ? "on" : "off",
                lockbits & 2 ? "on" : "off");
        er = noted(rec, "write", barred(b, [&] { return xwrite(b, wlock, opt.skipff, &wn); }));
        keepdiff(b);
        tell(b, er, "successful (verified).\n", "%i errors.\n", true);
        // Most bytes failing their verify, in a write that was neither
        // abandoned for a chip that never got ready nor given pulses too
        // long, is a chip that was not blank.
        if (er > b.size() / 2 && !wn.gaveup && !wn.longpulses && !strchr(cmd, 'c'))
            warn("%d of the %d bytes did not take: the chip may be locked or not blank; c erases it before the "
                 "write (cw)",
                 er, b.size());
        if (wn.longpulses)
            warn("%d byte programming pulse%s longer than the chip's 110 us (the longest %lld us); the verify tells "
                 "whether %s",
                 wn.longpulses, wn.longpulses > 1 ? "s were" : " was", (wn.longest + 999) / 1000,
                 wn.longpulses > 1 ? "those bytes took" : "that byte took");
    }
    if (strchr(cmd, 'v')) {
        under(r, "verify", false);
        loadstep(r, false);
        under(r, "verify");
        cprintf("Verifying data ... ");
        er = noted(rec, "verify", barred(b, [&] { return xverify(b); }));
        keepdiff(b);
        tell(b, er, "succesful.\n", "%i differences found.\n", true);
        if (er) blank(b.allff);
        if (wlock != lockbits && !wn.gaveup) {
            under(r, "lock bits");
            xlock(b, lockbits);
            answering(b);
        }
    }
    return er;
}

}  // namespace

int onechip(run &r, int n, const int *sgn) {
    chiprec &rec = r.bx.rec;
    unsigned long long ser = rec.ser;
    rec = {};
    rec.n = n;
    memcpy(rec.sgn, sgn, sizeof rec.sgn);
    rec.when = (long long)time(nullptr);
    rec.last = -1;
    rec.serial = opt.serial;
    rec.ser = n == 1 && !ganged() ? opt.serstart : ser;
    if (opt.chip < 0) pastchip(r, r.bx.kind);
    r.chipt0 = clockns();
    if (opt.repeat) warnchip = n;
    int er = sequence(r);
    logchip(rec, lrof(r), (double)(clockns() - r.chipt0) / 1e9);
    logdone();
    warnchip = 0;
    return er;
}

// 1 when the last clear, write or verify counted errors.
int commands(run &r) {
    int sgn[3];
    chipwait(r, sgn);
    if (!gangserial(r)) {
        hfree(r.bx.img);
        r.bx.img = nullptr;
        return exbad;
    }
    int er = onechip(r, 1, sgn);
    hfree(r.bx.img);
    r.bx.img = nullptr;
    closing();
    return er ? exbad : exok;
}
