// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor: programmer of the AT89C2051 on a PC parallel port.
//
// One run: the command line, the search for the box and the chip, then the
// commands of the command word in the fixed order read, clear, write, verify.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvor.h"
#include "platform.h"
#include "progress.h"
#include "utl.h"

namespace {

// The project's version, which the build gives (KELVOR_VERSION), as the
// banner shows it: 2.2 is "v2.20".
const float version = KELVOR_VERSION;

void banner() {
    cprintf("\376 AT89C2051 Programmer v%1.2f [%s]\n", version, builddate());
}

void help() {
    cprintf("\376 This is a something like programmer of 89C2051 with 2kB PEROM working\n"
            "  through LPT port.\n\n");
    cprintf("Usage: kelvor <command> <filename> [/B1] [/B2] [/Px]\n");
    if (random(2)) {
        cprintf("where: <command>....R/W/C/V (Read/Write/Clear/Verify)\n");
        cprintf("       <filename>...binary file name (not allowed with command C)\n");
        cprintf("       B1,B2........programming lock bits 1 and 2 (only with command W)\n");
        cprintf("       Px...........paralel port LPT1 or LPT2 (default is autodetect)\n");
    } else {
        cprintf("        \332\304\304\304\304\304\304\304\304\304\331          \263       \263     \263     \263   \n");
        cprintf(" R/W/C/V (and combinations)  \263       \263     \263     \300\304 paralel port\n");
        cprintf(" (Read/Write/Clear/Verify)   \263       \263     \263        LPT1 or LPT2\n");
        cprintf("                 \332\304\304\304\304\304\304\304\304\304\304\304\331       \263     \263     (default is autodetect)\n");
        cprintf("     binary file name (2048B)        \263     \300\304 lock bit 2\n");
        cprintf("  or IntelHEX file with .HEX ext.    \300\304\304\304\304\304\304\304 lock bit 1\n");
    }
    cprintf("\n");
    cprintf("Last revision: %s %s.\n\n", builddate(), buildtime());
}

// The second argument is a file name unless it looks like a switch: a word
// that starts with '/' and holds no other '/'. Paths such as /tmp/a.bin or
// build/prog.hex are file names.
bool noname(int argc, char **argv) {
    if (argc < 3) return true;
    const char *s = argv[2];
    return s[0] == '/' && !strchr(s + 1, '/');
}

// The option of the box self-test, given instead of the command word.
const char check[] = "--check-box";

const char noports[] =
    "Huh...,sory..., but everything looks like you don't have any paralel ports. And you need it.";

// The chip the run waits for, nullptr for any of the family (--chip=auto).
const chipkind *want;

// The chip that --chip names (the AT89C2051 without it), its size the
// run's; with --chip=auto the size is the chip's that the wait finds.
void setchip() {
    want = opt.chip < 0 ? nullptr : chipbycode(opt.chip ? opt.chip : 0x21);
    if (want) dsize = xsize = want->size;
}

// A serial number (--serial) that does not lie inside a chip of size bytes
// ends the run.
void serialfits(int size) {
    if (!opt.serial || opt.seraddr + opt.serbytes <= size) return;
    char b[msgsize];
    snprintf(b, sizeof b, "The serial number's bytes %03X to %03X lie outside the chip's %d bytes.", opt.seraddr,
             opt.seraddr + opt.serbytes - 1, size);
    crash(b, exfatal);
}

// The command line: the banner, the help, the switches and the checks of the
// command word and the file name. Returns the command word, lower-cased in
// place, or check (with no file name), or nullptr when the run ends here
// with status 0 (version, help).
char *cmdline(int argc, char **argv, int *lockbits, int *lpt, const char **fn) {
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        banner();
        return nullptr;
    }
    banner();
    cprintf("\n");
    argc = longopts(argc, argv);
    setchip();
    if (argc == 1 || (argc == 2 && (!strcmp(argv[1], "/?") || !strcmp(argv[1], "--help") ||
                                    !strcmp(argv[1], "-h")))) {
        help();
        if (argc == 2 && strcmp(argv[1], "/?")) longhelp();
        return nullptr;
    }
    if (!strcmp(argv[1], check)) {
        for (int k = 2; k < argc; k++)
            if (strcasecmp(argv[k], "/p1") && strcasecmp(argv[k], "/p2"))
                crash("Usage: kelvor --check-box [/P1|/P2]", exfatal);
    }
    for (int k = 1; k < argc; k++) {
        if (!strcasecmp(argv[k], "/b1")) *lockbits |= 1;
        if (!strcasecmp(argv[k], "/b2")) *lockbits |= 2;
        if (!strcasecmp(argv[k], "/p1")) *lpt = 1;
        if (!strcasecmp(argv[k], "/p2")) *lpt = 2;
    }
    if (opt.port) *lpt = opt.port;
    char *cmd = argv[1];
    if (!strcmp(cmd, check)) return cmd;
    for (char *p = cmd; *p; p++) *p = (char)tolower((unsigned char)*p);
    for (char *p = cmd; *p; p++)
        if (!strchr("rwvc", *p)) crash("Unknown command in command line parametr <command>.", exfatal);
    if (noname(argc, argv) && strpbrk(cmd, "rwv")) crash("Command line parametr <filename> missing.", exfatal);
    if (opt.repeat && strchr(cmd, 'r'))
        crash("Command r does not go with --repeat: a read of chip after chip into one file keeps only the last.", exfatal);
    serialfits(want ? dsize : xmax);
    *fn = argc > 2 ? argv[2] : nullptr;
    return cmd;
}

// Whether the run ends for want of parallel ports: without LPT1, as the
// switches have it, or with --port without any port at all, as a port card
// may bring LPT2 or LPT3 to a PC that has no LPT1.
bool noport() {
    if (!opt.port) return lptadr[0][0] == 0;
    for (auto &r : lptadr)
        if (r[0]) return false;
    return true;
}

// The presence test on LPTn with its line: true when the box answered. A
// port the table does not have is not found, untested. A port the user
// named is found plainly; one that the search tries is found with a doubt.
bool probe(int n, bool named) {
    cprintf("Looking for programmer on LPT%i ... ", n);
    bool ok = lptadr[n - 1][0] != 0 && xinit(lptadr[n - 1]) == 0;
    if (!ok)
        cprintf("not found.\n");
    else if (named)
        cprintf("found.\n");
    else
        cprintf("found. (or something else looks like it :-)\n");
    return ok;
}

// What a signature that came the same on three reads in a row, with
// another device code than the one waited for, says about the socket, on
// standard error; true when it said it. An empty socket reads FF FF FF,
// which is no chip to name. On a console the warning gets a line of its own
// below the wait's line, and the wait goes on under it.
bool otherchip(const int *sgn) {
    if (sgn[0] == 0xFF && sgn[1] == 0xFF && sgn[2] == 0xFF) return false;
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
        fflush(stdout);
        fputc('\n', stderr);
    }
    const chipkind *k = chipbycode(sgn[1]);
    if (k)
        warn("the chip in the socket answers %02X %02X %02X: an %s, and this run waits for the %s; kelvor "
             "--chip=%s programs it",
             sgn[0], sgn[1], sgn[2], k->name, want->name, k->name);
    else if (want)
        warn("the socket answers %02X %02X %02X on every read: device code %02X, not the %02X of the %s; --chip "
             "takes AT89C1051 (11), AT89C2051 (21), AT89C4051 (41) or auto",
             sgn[0], sgn[1], sgn[2], sgn[1], want->code, want->name);
    else
        warn("the socket answers %02X %02X %02X on every read: device code %02X, none of the AT89C1051 (11), "
             "AT89C2051 (21) and AT89C4051 (41)",
             sgn[0], sgn[1], sgn[2], sgn[1]);
    return true;
}

// Once the box's port has stopped answering, every read from it since is a
// port with nothing on it, whatever the chip holds: the run ends here, before
// anything read since is reported or saved.
void answering(const int *a) {
    if (plost(a[0])) crash("Hardware error: The port stopped answering, so what the chip holds is not known.", exfatal);
}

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
    if (kbhit()) {
        while (kbhit()) getch();
        why = 1;
    } else if (late && end && clockns() >= end) {
        why = 2;
    }
    if (why) cprintf("\n");
    return why;
}

const char nochip[] = "No chip was found in %d second%s.";

// Waits until the chip's device code has come three times in a row, then
// reports the signature, read into sgn. A key pressed meanwhile, or the
// time of --wait run out on a pass that found no chip, ends the wait:
// false in a production run (--repeat), else the run ends.
bool chipwait(int *a, int *sgn) {
    int last[3] = {-1, -1, -1};
    bool told = false;
    long long end = waitend();
    // The keys count from the start of the wait, before its first pass:
    // what was typed before it is dropped now, not at the first poll.
    kbstart();
    for (int match = 0, same = 0;;) {
        getsign(a, sgn);
        cprintf("\rLooking for chip ... ");
        clreol();
        answering(a);
        bool fits = want ? sgn[1] == want->code : chipbycode(sgn[1]) != nullptr;
        match = !fits ? 0 : match && sgn[1] == last[1] ? match + 1 : 1;
        if (match == 3) break;
        cprintf("not found (%02X %02X %02X). Please, insert %s ... ", sgn[0], sgn[1], sgn[2],
                want ? want->name + 2 : "89C1051, 89C2051 or 89C4051");
        same = memcmp(sgn, last, sizeof(last)) ? 1 : same + 1;
        memcpy(last, sgn, sizeof(last));
        if (same == 3 && !told) told = otherchip(sgn);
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
    if (!opt.repeat) kbend();
    // With --chip=auto the chip found is the run's from here on.
    want = chipbycode(sgn[1]);
    dsize = xsize = want->size;
    cprintf("found.\n");
    cprintf("Reading signature bytes ... %X %X %X", sgn[0], sgn[1], sgn[2]);
    if (sgn[0] == 0x1E) cprintf("  (wow, it's really original Atmel!)");
    cprintf("\n\n");
    serialfits(dsize);
    // The register numbers 1 and 2 that a nibble read leaves on the data
    // lines, read back as they are: no chip has answered.
    if (sgn[0] == 0x21 && sgn[1] == 0x21 && sgn[2] == 0x21)
        warn("the signature 21 21 21 is what a loop-back plug or a box without its read path answers, not a "
             "chip; test the box with kelvor --check-box");
    return true;
}

// Waits until the socket no longer holds the chip that answered sgn: three
// signature reads in a row that are not its own (an empty socket reads
// FF FF FF). False when a key or the time of --wait ended the wait.
bool emptywait(int *a, const int *sgn) {
    cprintf("Take out the chip ... ");
    long long end = waitend();
    for (int other = 0;;) {
        int s[3];
        getsign(a, s);
        answering(a);
        other = memcmp(s, sgn, sizeof s) ? other + 1 : 0;
        if (other == 3) break;
        delay(100);
        if (int why = waitstop(end, true)) {
            if (why == 2) cprintf("The chip was not taken out in %d second%s.\n", opt.wait, opt.wait == 1 ? "" : "s");
            return false;
        }
    }
    cprintf("done.\n");
    return true;
}

// The ports of mask (bit k for LPTk+1) as words: "LPT1", "LPT1 and LPT2",
// "LPT1, LPT2 and LPT4".
void lptlist(int mask, char *b, size_t n) {
    int m = 0, k = 0;
    for (int i = 0; i < 4; i++) m += mask >> i & 1;
    *b = 0;
    for (int i = 0; i < 4; i++)
        if (mask >> i & 1) {
            k++;
            snprintf(b + strlen(b), n - strlen(b), "%sLPT%d", k == 1 ? "" : k == m ? " and " : ", ", i + 1);
        }
}

// The ports the table lists, as a mask for lptlist.
int listed() {
    int mask = 0;
    for (int k = 0; k < 4; k++)
        if (lptadr[k][0]) mask |= 1 << k;
    return mask;
}

// Why no port can be used, on standard error: a machine without LPT1 whose
// other ports --port reaches, or one without any port, where the build may
// know what to do.
void noporthints() {
    int first = 0;
    for (int k = 4; k >= 1; k--)
        if (lptadr[k - 1][0]) first = k;
    if (first)
        warn("this machine has no LPT1, where the search begins; --port=%d uses LPT%d", first, first);
    else if (const char *h = noporthint())
        warn("%s", h);
}

// The search: the port table, the box on the named port (lpt 1 to 4) or on
// the first port that answers, and the image buffer; the chip's wait
// follows. Returns the box's port triple.
int *search(int lpt) {
    getlptadrs(lptadr);
    if (noport()) {
        noporthints();
        crash(noports, exfatal);
    }
    int n = 0, tried = 0;
    if (lpt)
        n = probe(lpt, true) ? lpt : 0, tried = lptadr[lpt - 1][0] ? 1 << (lpt - 1) : 0;
    else
        for (int k = 1; k <= 4 && lptadr[k - 1][0] != 0 && !n; k++) n = probe(k, false) ? k : 0, tried |= 1 << (k - 1);
    if (n == 0) {
        char b[40], all[40];
        lptlist(tried, b, sizeof b);
        lptlist(listed(), all, sizeof all);
        if (tried)
            warn("no programmer answered on %s; kelvor --check-box tests the box and its cable on a port "
                 "(--port=N names one)",
                 b);
        else
            warn("this machine has no LPT%d, only %s", lpt, all);
    }
    if (n == 0)
        crash("Hardware error: Cannot find programmer. Programmer must be connected through paralel port and "
              "must be powered by external 12V source (green LED on).", exfatal);
    int *a = lptadr[n - 1];
    // With --chip=auto the buffer takes the largest chip's image.
    int size = want ? dsize : xmax;
    d = halloc(size);
    if (!d) crash(1);
    memset(d, 0, size);
    crec.lpt = n;
    return a;
}

// The box self-test on the port named (lpt 1 to 4), else on the first port
// whose presence test passes, else on LPT1. Returns the exit status.
int checkbox(int lpt) {
    getlptadrs(lptadr);
    if (noport()) {
        noporthints();
        crash(noports, exfatal);
    }
    int n = lpt;
    if (n && lptadr[n - 1][0] == 0) {
        char b[60];
        snprintf(b, sizeof b, "There is no LPT%d on this machine.", n);
        crash(b, exfatal);
    }
    for (int k = 1; k <= 4 && lptadr[k - 1][0] != 0 && !n; k++)
        if (xinit(lptadr[k - 1]) == 0) n = k;
    int st = boxtest(lptadr[n ? n - 1 : 0], n ? n : 1);
    cprintf("\n\376 Terminated.\n\n");
    return st;
}

// A chip operation on the box at port triple a under the progress bar: the
// bar shows while it runs and is gone before the step's result text, which
// only comes when the port answered all through the operation.
template <class F>
int barred(const int *a, F op) {
    barstart();
    int er = op();
    barstop();
    answering(a);
    return er;
}

// The result text of clear, write and verify: ok when the operation counted
// nothing, else bad with the count (ok has no conversion for it). The
// count of a compare with the image (cmp) is followed on standard error by
// the first addresses where the chip differs.
void tell(int er, const char *ok, const char *bad, bool cmp) {
    cprintf(er ? bad : ok, er);
    if (!er || !cmp || !xndiff) return;
    std::string t;
    char b[40];
    for (int k = 0; k < xndiff && k < xdiffmax; k++) {
        snprintf(b, sizeof b, "%s%03X (chip %02X, file %02X)", k ? ", " : "", xdiff[k].addr, xdiff[k].chip,
                 xdiff[k].file);
        t += b;
    }
    if (xndiff > xdiffmax) {
        snprintf(b, sizeof b, " and %d more", xndiff - xdiffmax);
        t += b;
    }
    warn("the chip differs at %s", t.c_str());
}

// A step's count into the chip's record; clear, write and verify decide
// its verdict, the last of them that ran.
int noted(const char *step, int er) {
    crec.step[crec.nsteps] = step;
    crec.count[crec.nsteps] = er;
    if (strcmp(step, "read")) crec.last = crec.nsteps;
    crec.nsteps++;
    return er;
}

// The load step of write and verify; what the load found worth a word goes
// to standard error once its line is complete. The serial number goes into
// the image, and the image into the record's hash (the write's, else the
// verify's).
void loadstep(const char *fn, bool write) {
    cprintf("Loading file '%s' ... ", fn);
    loadnote note = load(d, fn, 0);
    cprintf("done.\n");
    lwarn(fn, note);
    if (opt.serial) putserial(d, crec.ser);
    if (write || !crec.hashed) imagehash(d, dsize, crec.sha);
    crec.hashed = 1;
}

// Before the chip is erased for a write or verify, the file they will load
// is tried: a file that would stop the run at its load stops it now, as it
// would then, and the chip keeps its content.
void precheck(const char *fn) {
    char msg[msgsize];
    loadnote note;
    if (loadable(fn, msg, &note)) {
        cprintf("Loading file '%s' ... ", fn);
        cannotopen(fn, note);
        crash(msg, exfatal);
    }
}

// The file that w or v loads, when it cannot be read now: one line before
// the search, so that a mistyped name is known before the chip goes in. The
// name is only looked at: nothing is opened, so a FIFO keeps its bytes for
// the load. A read in the same run makes the file itself.
void lookahead(const char *cmd, const char *fn) {
    if (!fn || !strpbrk(cmd, "wv") || strchr(cmd, 'r')) return;
    struct stat st;
    int e = stat(fn, &st) != 0                                 ? errno
            : S_ISDIR(st.st_mode)                              ? EISDIR
            : faccessat(AT_FDCWD, fn, R_OK, AT_EACCESS) != 0 ? errno
                                                               : 0;
    if (e) warn("cannot read '%s': %s; the %s will stop at its load", fn, strerror(e), strchr(cmd, 'w') ? "write" : "verify");
}

// A read into a file that was there before the run, when w or v then loads
// it: they take the chip's content, not that file.
bool replaces;

// The command sequence on the chip just taken: read, clear, write, verify,
// each when its letter occurs in cmd, each step's count kept in crec.
// Returns the count of the last clear, write or verify.
int sequence(int *a, const char *cmd, const char *fn, int lockbits) {
    int er = 0;
    // Lock bits 1 and 2 together disable reading the chip: when the run
    // also verifies, the write leaves its lock bits to after the verify's
    // compare, and they are written whatever it found, as the write writes
    // them whatever its count.
    int wlock = strchr(cmd, 'w') && strchr(cmd, 'v') ? 0 : lockbits;
    writenote wn{};
    if (strchr(cmd, 'r')) {
        cprintf("Reading chip ... ");
        noted("read", barred(a, [&] { return xread(a, d); }));
        cprintf("done.\n");
        save(d, fn);
        cprintf("done.\n");
        if (replaces)
            warn("the read has replaced '%s', which was there before this run: %s the chip's content from it, not "
                 "that file",
                 fn, !strchr(cmd, 'v') ? "the write loads" : !strchr(cmd, 'w') ? "the verify loads" : "the write and the verify load");
    }
    if (strchr(cmd, 'c')) {
        if (strpbrk(cmd, "wv")) precheck(fn);
        cprintf("Clearing chip ... ");
        er = noted("clear", barred(a, [&] { return xclear(a); }));
        tell(er, "successful (verified).\n", "%i errors!\n", false);
    }
    if (strchr(cmd, 'w')) {
        loadstep(fn, true);
        cprintf("Writing to chip (lockbits 1=%s 2=%s) ... ", lockbits & 1 ? "on" : "off",
                lockbits & 2 ? "on" : "off");
        er = noted("write", barred(a, [&] { return xwrite(a, d, wlock, opt.skipff, &wn); }));
        tell(er, "successful (verified).\n", "%i errors.\n", true);
        // Most bytes failing their verify, in a write that was neither
        // abandoned for a chip that never got ready nor given pulses too
        // long, is a chip that was not blank.
        if (er > xsize / 2 && !wn.gaveup && !wn.longpulses && !strchr(cmd, 'c'))
            warn("%d of the %d bytes did not take: the chip may be locked or not blank; c erases it before the "
                 "write (cw)",
                 er, xsize);
        if (wn.longpulses)
            warn("%d byte programming pulse%s longer than the chip's 110 us (the longest %lld us); the verify tells "
                 "whether %s",
                 wn.longpulses, wn.longpulses > 1 ? "s were" : " was", (wn.longest + 999) / 1000,
                 wn.longpulses > 1 ? "those bytes took" : "that byte took");
    }
    if (strchr(cmd, 'v')) {
        loadstep(fn, false);
        cprintf("Verifying data ... ");
        er = noted("verify", barred(a, [&] { return xverify(a, d); }));
        tell(er, "succesful.\n", "%i differences found.\n", true);
        if (wlock != lockbits && !wn.gaveup) {
            xlock(a, lockbits);
            answering(a);
        }
    }
    return er;
}

// The chip just taken, number n with signature sgn: a new record, the
// sequence run on it, and its line in the log. Returns its count (see
// sequence).
int onechip(int *a, int n, const int *sgn, const char *cmd, const char *fn, int lockbits) {
    int lpt = crec.lpt;
    unsigned long long ser = crec.ser;
    crec = {};
    crec.n = n;
    crec.lpt = lpt;
    memcpy(crec.sgn, sgn, sizeof crec.sgn);
    crec.when = (long long)time(nullptr);
    crec.last = -1;
    crec.serial = opt.serial;
    crec.ser = n == 1 ? opt.serstart : ser;
    long long t0 = clockns();
    int er = sequence(a, cmd, fn, lockbits);
    logchip(cmd, fn, (double)(clockns() - t0) / 1e9);
    return er;
}

// One run on one chip. Returns the exit status: 1 when the last clear,
// write or verify counted errors.
int commands(int *a, const char *cmd, const char *fn, int lockbits) {
    int sgn[3];
    chipwait(a, sgn);
    int er = onechip(a, 1, sgn, cmd, fn, lockbits);
    hfree(d);
    d = nullptr;
    cprintf("\n\376 Terminated.\n\n");
    return er ? exbad : exok;
}

// The chip's line of a production run: its number, its serial, and passed,
// or the step that failed with its count.
void chipline() {
    cprintf("Chip %d", crec.n);
    if (crec.serial) cprintf(" (serial %llu)", crec.ser);
    if (!chipfailed()) {
        cprintf(": passed.\n\n");
        return;
    }
    const char *step = crec.step[crec.last];
    int k = crec.count[crec.last];
    const char *what = strcmp(step, "verify") ? "error" : "difference";
    cprintf(": failed in %s (%d %s%s).\n\n", step, k, what, k == 1 ? "" : "s");
}

// A production run (--repeat): the sequence on chip after chip, each taken
// out before the next is waited for, until N chips are done or a wait ends
// by a key or its time. A chip that failed keeps its serial number for the
// next. Returns the exit status: 1 when a chip failed.
int batch(int *a, const char *cmd, const char *fn, int lockbits) {
    int sgn[3], n = 0, bad = 0;
    unsigned long long top = (1ULL << (8 * opt.serbytes)) - 1;
    while (chipwait(a, sgn)) {
        onechip(a, ++n, sgn, cmd, fn, lockbits);
        bool failed = chipfailed();
        bad += failed;
        chipline();
        if (opt.repeatn && n == opt.repeatn) break;
        if (opt.serial && !failed) {
            if (opt.serstep > top - crec.ser) {
                cprintf("The next serial number does not fit in %d bytes.\n", opt.serbytes);
                break;
            }
            crec.ser += opt.serstep;
        }
        if (!emptywait(a, sgn)) break;
    }
    kbend();
    cprintf("%d chip%s: %d passed, %d failed.\n", n, n == 1 ? "" : "s", n - bad, bad);
    hfree(d);
    d = nullptr;
    cprintf("\n\376 Terminated.\n\n");
    return bad ? exbad : exok;
}

}  // namespace

int main(int argc, char **argv) {
    pinit(argc, argv);
    int lockbits = 0, lpt = 0;
    const char *fn = nullptr;
    char *cmd = cmdline(argc, argv, &lockbits, &lpt, &fn);
    if (!cmd) return exok;
    if (!strcmp(cmd, check)) {
        pready();
        return checkbox(lpt);
    }
    lookahead(cmd, fn);
    replaces = fn && strchr(cmd, 'r') && strpbrk(cmd, "wv") && access(fn, F_OK) == 0;
    if (opt.log) logopen();
    pready();
    int *a = search(lpt);
    return opt.repeat ? batch(a, cmd, fn, lockbits) : commands(a, cmd, fn, lockbits);
}
