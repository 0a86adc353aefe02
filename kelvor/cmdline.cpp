// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the banner, the help, the command word, the file name
// and the switches.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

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

namespace {

// Whether word k of the line is the option w: it stands before "--".
bool isopt(char **argv, int k, const char *w) { return k < opt.plain && !strcmp(argv[k], w); }

// Whether word k is one of the options that stand in the command word's
// place: --check-box, --list-ports, --version, --help or -h.
bool placed(char **argv, int k) {
    return isopt(argv, k, checkopt) || isopt(argv, k, listopt) || isopt(argv, k, "--version") ||
           isopt(argv, k, "--help") || isopt(argv, k, "-h");
}

// What the line asks for besides a command: the help (the short one; with
// --help or -h the long options too), the banner of --version, or nothing
// (0). When the words left are options that stand in the command word's
// place, the first --help, -h or --version decides (in *by).
enum { nohelp, shorthelp, fullhelp, banneronly };
int helpof(int argc, char **argv, const char **by) {
    int first = 0, others = 0;
    for (int k = 1; k < argc; k++) {
        if (!placed(argv, k))
            others++;
        else if (!first && strcmp(argv[k], checkopt) && strcmp(argv[k], listopt))
            first = k;
    }
    *by = first ? argv[first] : "the help";
    if (argc == 1) return shorthelp;
    if (!others && first) return strcmp(argv[first], "--version") ? fullhelp : banneronly;
    if (argc == 2 && !strcmp(argv[1], "/?")) return *by = argv[1], shorthelp;
    return nohelp;
}

// The name of the long option w, up to its '=': --fill of --fill=FF.
std::string nameof(const char *w) { return std::string(w, strcspn(w, "=")); }

// Every long option but the last of its name changes nothing: each gets its
// line.
void again() {
    for (int k = 0; const char *w = optword(k); k++)
        for (int j = k + 1; const char *x = optword(j); j++)
            if (nameof(x) == nameof(w)) {
                warn("'%s' changes nothing: '%s' after it takes its place", w, x);
                break;
            }
}

// With the help or --version, the options of the line get a line each: all
// but the word by that decided it.
void besides(char **argv, int argc, const char *by) {
    for (int k = 0; const char *w = optword(k); k++)
        if (w != by) warn("'%s' changes nothing with %s", w, by);
    for (int k = 1; k < argc; k++)
        if (isopt(argv, k, "-h") && argv[k] != by) warn("'%s' changes nothing with %s", argv[k], by);
}

// The switches of the line into r, from its second word on, and a line for
// each word there that changes nothing: a word that is no switch (but the
// file name, when the command word uses one), a lock-bit switch without w
// or given before, a port switch that a later one or --port overrides.
void switches(run &r, int argc, char **argv) {
    const char *cmd = argv[1];
    int lastp = 0;
    const char *port = nullptr;
    for (int k = 0; const char *w = optword(k); k++)
        if (nameof(w) == "--port") port = w;
    for (int k = 1; k < argc; k++) {
        if (!strcasecmp(argv[k], "/b1")) r.lockbits |= 1;
        if (!strcasecmp(argv[k], "/b2")) r.lockbits |= 2;
        if (!strcasecmp(argv[k], "/p1")) r.lpt = 1, lastp = k;
        if (!strcasecmp(argv[k], "/p2")) r.lpt = 2, lastp = k;
    }
    for (int k = 2; k < argc; k++)
        if (placed(argv, k) && argv[k][1] == '-') {
            char b[msgsize];
            snprintf(b, sizeof b, "Option %s stands in the command word's place.", argv[k]);
            crash(b, exfatal);
        }
    for (int k = 2; k < argc; k++) {
        const char *w = argv[k];
        bool lock = !strcasecmp(w, "/b1") || !strcasecmp(w, "/b2"),
             lpt = !strcasecmp(w, "/p1") || !strcasecmp(w, "/p2");
        if (k == 2 && !noname(argc, argv)) {
            if (!strpbrk(cmd, "rwv")) warn("'%s' changes nothing: the command word '%s' uses no file", w, cmd);
        } else if (lock) {
            int j = 2;
            while (j < k && strcasecmp(argv[j], w)) j++;
            if (j < k)
                warn("'%s' changes nothing: '%s' stands before it", w, argv[j]);
            else if (!strchr(cmd, 'w'))
                warn("'%s' changes nothing: the command word '%s' has no w", w, cmd);
        } else if (lpt) {
            if (port)
                warn("'%s' changes nothing: '%s' takes its place", w, port);
            else if (k != lastp)
                warn("'%s' changes nothing: '%s' after it takes its place", w, argv[lastp]);
        } else {
            warn("'%s' is no switch and changes nothing", w);
        }
    }
}

// The name f as one name for every spelling: its folder's real path (as
// written when there is none) and its last part.
std::string whole(const char *f) {
    std::string s = f;
    size_t k = s.rfind('/');
    std::string dir = k == std::string::npos ? "." : k == 0 ? "/" : s.substr(0, k);
    char *p = realpath(dir.c_str(), nullptr);
    std::string o = std::string(p ? p : dir.c_str()) + "/" + (k == std::string::npos ? s : s.substr(k + 1));
    free(p);
    return o;
}

// Whether the names a and b stand for one file: the same file when both
// are there, else the same name in the same folder when neither is.
bool samefile(const char *a, const char *b) {
    struct stat x, y;
    bool ha = stat(a, &x) == 0, hb = stat(b, &y) == 0;
    if (ha && hb) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return ha == hb && whole(a) == whole(b);
}

// A log that names a file the run reads or writes ends the run: the file of
// the command word, or one of the machine's own.
void logapart(const run &r) {
    if (!opt.log) return;
    const char *what = strpbrk(r.cmd, "wv") ? "the file that the run loads" : "the file that the run saves",
               *f = r.fn && strpbrk(r.cmd, "rwv") ? r.fn : nullptr;
    if (!f || !samefile(opt.log, f))
        for (int k = 0; (f = pfile(k, &what)) && !samefile(opt.log, f); k++) {
        }
    if (!f) return;
    char b[msgsize];
    snprintf(b, sizeof b, "Option --log=%s names %s.", opt.log, what);
    crash(b, exfatal);
}

// The options that do nothing in this run end it: with --check-box all but
// --port, with --list-ports all; with a command word, those that no letter
// of it uses.
void unused(const char *cmd) {
    for (int k = 0; const char *w = optword(k); k++) {
        std::string n = nameof(w);
        const char *need = nullptr;
        if (cmd == checkopt) {
            if (n != "--port" && n != checkopt) need = "with --check-box";
        } else if (cmd == listopt) {
            if (n != listopt) need = "with --list-ports";
        } else if (n == "--skip-ff" && !strchr(cmd, 'w')) {
            need = "without w";
        } else if ((n == "--fill" || n == "--serial") && !strpbrk(cmd, "wv")) {
            need = "without w or v";
        } else if (n == "--format" && !strpbrk(cmd, "rwv")) {
            need = "without r, w or v";
        }
        if (!need) continue;
        char b[msgsize];
        snprintf(b, sizeof b, "Option %s does nothing %s.", n.c_str(), need);
        crash(b, exfatal);
    }
}

}  // namespace

// The command word is lower-cased in place; the self-test's option stands
// for it, with no file name. The banner comes first, before any message;
// a line the long options refuse ends after it, as a bad command word does.
bool cmdline(run &r, int argc, char **argv) {
    optfault bad;
    argc = longopts(argc, argv, &bad);
    const char *by = nullptr;
    int h = bad.msg[0] ? nohelp : helpof(argc, argv, &by);
    // A box of a gang: the gang's run has shown the banner.
    if (!ganged()) banner();
    if (h == banneronly) {
        besides(argv, argc, by);
        return false;
    }
    if (!ganged()) cprintf("\n");
    if (bad.msg[0]) {
        if (bad.hint[0]) warn("%s", bad.hint);
        crash(bad.msg, exfatal);
    }
    setchip(r);
    if (h != nohelp) {
        help();
        if (h == fullhelp) longhelp();
        besides(argv, argc, by);
        return false;
    }
    if (isopt(argv, 1, listopt)) {
        unused(listopt);
        if (argc > 2) crash("Usage: kelvor --list-ports", exfatal);
        r.cmd = listopt;
        return true;
    }
    if (isopt(argv, 1, checkopt)) {
        unused(checkopt);
        for (int k = 2; k < argc; k++)
            if (strcasecmp(argv[k], "/p1") && strcasecmp(argv[k], "/p2"))
                crash("Usage: kelvor --check-box [/P1|/P2]", exfatal);
        switches(r, argc, argv);
        again();
        if (opt.gang) crash("The box self-test tests one box: give --port one port.", exfatal);
        if (opt.port) r.lpt = opt.port;
        r.cmd = checkopt;
        return true;
    }
    char *cmd = argv[1];
    r.cmd = cmd;
    for (char *p = cmd; *p; p++) *p = (char)tolower((unsigned char)*p);
    for (char *p = cmd; *p; p++)
        if (!strchr("rwvc", *p)) crash("Unknown command in command line parametr <command>.", exfatal);
    switches(r, argc, argv);
    again();
    if (opt.port) r.lpt = opt.port;
    if (noname(argc, argv) && strpbrk(cmd, "rwv")) crash("Command line parametr <filename> missing.", exfatal);
    if (opt.repeat && strchr(cmd, 'r'))
        crash("Command r does not go with --repeat: a read of chip after chip into one file keeps only the last.", exfatal);
    if (opt.gang && strchr(cmd, 'r'))
        crash("Command r does not go with a gang (--port with a list): a read of several chips into one file keeps only the last.",
              exfatal);
    unused(cmd);
    serialfits(r.want ? r.bx.size() : xmax);
    r.fn = argc > 2 ? argv[2] : nullptr;
    logapart(r);
    return true;
}
