// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the banner, the help, the command word, the file name
// and the switches.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "front.h"
#include "platform.h"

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

// The chip that --chip names (the AT89C2051 without it), its size the
// run's; with --chip=auto the size is the chip's that the wait finds.
void setchip(run &r) {
    r.want = opt.chip < 0 ? nullptr : chipbycode(opt.chip ? opt.chip : 0x21);
    if (r.want) r.bx.kind = r.want;
}

}  // namespace

const char checkopt[] = "--check-box", listopt[] = "--list-ports";

void serialfits(int size) {
    if (!opt.serial || opt.seraddr + opt.serbytes <= size) return;
    char b[msgsize];
    snprintf(b, sizeof b, "The serial number's bytes %03X to %03X lie outside the chip's %d bytes.", opt.seraddr,
             opt.seraddr + opt.serbytes - 1, size);
    crash(b, exfatal);
}

// The command word is lower-cased in place; the self-test's option stands
// for it, with no file name.
bool cmdline(run &r, int argc, char **argv) {
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        banner();
        return false;
    }
    banner();
    cprintf("\n");
    argc = longopts(argc, argv);
    setchip(r);
    if (argc == 1 || (argc == 2 && (!strcmp(argv[1], "/?") || !strcmp(argv[1], "--help") ||
                                    !strcmp(argv[1], "-h")))) {
        help();
        if (argc == 2 && strcmp(argv[1], "/?")) longhelp();
        return false;
    }
    if (!strcmp(argv[1], listopt) && argc > 2) crash("Usage: kelvor --list-ports", exfatal);
    if (!strcmp(argv[1], checkopt)) {
        for (int k = 2; k < argc; k++)
            if (strcasecmp(argv[k], "/p1") && strcasecmp(argv[k], "/p2"))
                crash("Usage: kelvor --check-box [/P1|/P2]", exfatal);
    }
    for (int k = 1; k < argc; k++) {
        if (!strcasecmp(argv[k], "/b1")) r.lockbits |= 1;
        if (!strcasecmp(argv[k], "/b2")) r.lockbits |= 2;
        if (!strcasecmp(argv[k], "/p1")) r.lpt = 1;
        if (!strcasecmp(argv[k], "/p2")) r.lpt = 2;
    }
    if (opt.port) r.lpt = opt.port;
    char *cmd = argv[1];
    r.cmd = cmd;
    if (!strcmp(cmd, checkopt) || !strcmp(cmd, listopt)) return true;
    for (char *p = cmd; *p; p++) *p = (char)tolower((unsigned char)*p);
    for (char *p = cmd; *p; p++)
        if (!strchr("rwvc", *p)) crash("Unknown command in command line parametr <command>.", exfatal);
    if (noname(argc, argv) && strpbrk(cmd, "rwv")) crash("Command line parametr <filename> missing.", exfatal);
    if (opt.repeat && strchr(cmd, 'r'))
        crash("Command r does not go with --repeat: a read of chip after chip into one file keeps only the last.", exfatal);
    serialfits(r.want ? r.bx.size() : xmax);
    r.fn = argc > 2 ? argv[2] : nullptr;
    return true;
}
