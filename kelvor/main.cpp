// kelvor: programmer of the AT89C2051 on a PC parallel port.
//
// One run: the command line, the search for the box and the chip, then the
// commands of the command word in the fixed order read, clear, write, verify.
#include <cctype>
#include <cstring>

#include "kelvor.h"
#include "platform.h"
#include "progress.h"
#include "utl.h"

namespace {

const float version = 2.2f;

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

}  // namespace

int main(int argc, char **argv) {
    pinit(argc, argv);

    // Command line.
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        banner();
        return 0;
    }
    banner();
    cprintf("\n");
    if (argc == 1 || (argc == 2 && (!strcmp(argv[1], "/?") || !strcmp(argv[1], "--help") ||
                                    !strcmp(argv[1], "-h")))) {
        help();
        return 0;
    }
    int lockbits = 0, lpt = 0;
    for (int k = 1; k < argc; k++) {
        if (!strcasecmp(argv[k], "/b1")) lockbits |= 1;
        if (!strcasecmp(argv[k], "/b2")) lockbits |= 2;
        if (!strcasecmp(argv[k], "/p1")) lpt = 1;
        if (!strcasecmp(argv[k], "/p2")) lpt = 2;
    }
    char *cmd = argv[1];
    for (char *p = cmd; *p; p++) *p = (char)tolower((unsigned char)*p);
    for (char *p = cmd; *p; p++)
        if (!strchr("rwvc", *p)) crash("Unknown command in command line parametr <command>.", 15);
    if (noname(argc, argv) && strpbrk(cmd, "rwv")) crash("Command line parametr <filename> missing.", 15);
    const char *fn = argc > 2 ? argv[2] : nullptr;

    // Programmer and chip search.
    getlptadrs(lptadr);
    if (lptadr[0][0] == 0)
        crash("Huh...,sory..., but everything looks like you don't have any paralel ports. And you need it.",
              15);
    if (lpt) {
        int n = lpt;
        lpt = 0;
        cprintf("Looking for programmer on LPT%i ... ", n);
        if (lptadr[n - 1][0] != 0 && xinit(lptadr[n - 1]) == 0) {
            cprintf("found.\n");
            lpt = n;
        } else {
            cprintf("not found.\n");
        }
    } else {
        for (int n = 1; n <= 4 && lptadr[n - 1][0] != 0; n++) {
            cprintf("Looking for programmer on LPT%i ... ", n);
            if (xinit(lptadr[n - 1]) == 0) {
                cprintf("found. (or something else looks like it :-)\n");
                lpt = n;
                break;
            }
            cprintf("not found.\n");
        }
    }
    if (lpt == 0)
        crash("Hardware error: Cannot find programmer. Programmer must be connected through paralel port and "
              "must be powered by external 12V source (green LED on).",
              15);
    int *a = lptadr[lpt - 1];
    d = halloc(dsize);
    if (!d) crash(1);
    memset(d, 0, dsize);
    int sgn[3];
    for (int match = 0;;) {
        getsign(a, sgn);
        cprintf("\rLooking for chip ... ");
        clreol();
        match = sgn[1] == 0x21 ? match + 1 : 0;
        if (match == 3) break;
        cprintf("not found (%02X %02X %02X). Please, insert 89C2051 ... ", sgn[0], sgn[1], sgn[2]);
        delay(100);
        if (kbhit()) {
            while (kbhit()) getch();
            cprintf("\n");
            crash(2);
        }
    }
    kbend();
    cprintf("found.\n");
    cprintf("Reading signature bytes ... %X %X %X", sgn[0], sgn[1], sgn[2]);
    if (sgn[0] == 0x1E) cprintf("  (wow, it's really original Atmel!)");
    cprintf("\n\n");

    // Command sequence.
    int er = 0;
    if (strchr(cmd, 'r')) {
        cprintf("Reading chip ... ");
        pbegin();
        xread(a, d);
        pend();
        cprintf("done.\n");
        save(d, fn);
        cprintf("done.\n");
    }
    if (strchr(cmd, 'c')) {
        cprintf("Clearing chip ... ");
        pbegin();
        er = xclear(a);
        pend();
        if (er == 0)
            cprintf("successful (verified).\n");
        else
            cprintf("%i errors!\n", er);
    }
    if (strchr(cmd, 'w')) {
        cprintf("Loading file '%s' ... ", fn);
        load(d, fn, 0);
        cprintf("done.\n");
        cprintf("Writing to chip (lockbits 1=%s 2=%s) ... ", lockbits & 1 ? "on" : "off",
                lockbits & 2 ? "on" : "off");
        pbegin();
        er = xwrite(a, d, lockbits);
        pend();
        if (er == 0)
            cprintf("successful (verified).\n");
        else
            cprintf("%i errors.\n", er);
    }
    if (strchr(cmd, 'v')) {
        cprintf("Loading file '%s' ... ", fn);
        load(d, fn, 0);
        cprintf("done.\n");
        cprintf("Verifying data ... ");
        pbegin();
        er = xverify(a, d);
        pend();
        if (er == 0)
            cprintf("succesful.\n");
        else
            cprintf("%i differences found.\n", er);
    }
    hfree(d);
    d = nullptr;
    cprintf("\n\376 Terminated.\n\n");
    return er != 0;
}
