// SPDX-License-Identifier: GPL-2.0-or-later
// Long options: --NAME or --NAME=VALUE, anywhere on the command line after
// the program's name. Each one this table knows is taken out of the line
// before the command word, the file name and the switches are read, so the
// words keep their places as if it had not been there. A word that starts
// with -- and is not in the table stays, and is read as any other word.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "kelvor.h"
#include "platform.h"
#include "utl.h"

struct options opt;

namespace {

// take: the option's value (nullptr when it has none) into opt; false when
// the value is not one the option takes. A row without take is an option
// that the command line reads itself (main.cpp): it stands here for the
// help's list, and stays on the line. arg names the value in that list (or
// follows the name, after a blank, when value is 0); help is its line there.
struct lopt {
    const char *name;
    int value;  // 0: none, 1: =VALUE needed, 2: =VALUE may follow
    bool (*take)(const char *v);
    const char *arg;
    const char *help;
};

// A number of the word at *s up to the next ':' or the end, at most max:
// decimal digits, or hex ones (base 16, or after 0x); *s moves past it.
bool num(const char **s, int base, unsigned long long max, unsigned long long *v) {
    const char *p = *s;
    if (base == 10 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) base = 16, p += 2;
    else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    unsigned long long x = 0;
    const char *b = p;
    for (; *p && *p != ':'; p++) {
        int c = tolower((unsigned char)*p);
        int k = isdigit(c) ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (k < 0 || (unsigned)k > max || x > (max - k) / base) return false;
        x = x * base + k;
    }
    if (p == b) return false;
    *v = x;
    *s = p;
    return true;
}

// A count that stands alone: decimal, 1 to max.
bool count(const char *v, unsigned long long max, unsigned long long *n) {
    return v && num(&v, 10, max, n) && !*v && *n >= 1;
}

// ADDR:BYTES[:START[:STEP]]: START has to fit in BYTES bytes.
bool serial(const char *v) {
    unsigned long long a, n, start = 1, step = 1;
    if (!num(&v, 16, 0xFFFF, &a) || *v++ != ':' || !num(&v, 10, 4, &n) || n < 1) return false;
    if (*v && (*v++ != ':' || !num(&v, 10, ~0ULL, &start))) return false;
    if (*v && (*v++ != ':' || !num(&v, 10, 0xFFFFFFFF, &step))) return false;
    if (*v || start >> (8 * n)) return false;
    opt.serial = 1;
    opt.seraddr = (int)a;
    opt.serbytes = (int)n;
    opt.serstart = start;
    opt.serstep = step;
    return true;
}

// --fill=HH: one or two hex digits.
bool takefill(const char *v) {
    char *e;
    long x = strtol(v, &e, 16);
    if (!isxdigit((unsigned char)*v) || *e || e - v > 2) return false;
    opt.fill = (int)x;
    opt.fillset = 1;
    return true;
}

// --port=N (1 to 4), the LPT number, or --port=/dev/parportN (N 0 to 3),
// which is LPT N+1; or a link of another kind, NAME or NAME:SPEC.
bool takeport(const char *v) {
    for (int k = 0; k < nlinkkinds; k++) {
        size_t n = strlen(linkkinds[k].name);
        if (!strncmp(v, linkkinds[k].name, n) && (!v[n] || v[n] == ':')) return (opt.link = v), (opt.port = 0), true;
    }
    opt.link = nullptr;
    int n = 0;
    if (!strncmp(v, "/dev/parport", 12)) {
        if (v[12] >= '0' && v[12] <= '3' && !v[13]) n = v[12] - '0' + 1;
    } else if (v[0] >= '1' && v[0] <= '4' && !v[1]) {
        n = v[0] - '0';
    }
    opt.port = n;
    return n != 0;
}

// --chip=AT89C1051, AT89C2051, AT89C4051 (any case; 89C4051 and 4051 too)
// or auto.
bool takechip(const char *v) {
    if (!strcasecmp(v, "auto")) return (opt.chip = -1), true;
    for (const chipkind &c : chips)
        if (!strcasecmp(v, c.name) || !strcasecmp(v, c.name + 2) || !strcasecmp(v, c.name + 5))
            return (opt.chip = c.code), true;
    return false;
}

const lopt table[] = {
    {"check-box", 0, nullptr, "[/P1|/P2]", "instead of a command: test the box"},
    {"list-ports", 0, nullptr, nullptr, "instead of a command: list the ports and USB bridges"},
    {"version", 0, nullptr, nullptr, "alone: show the banner line"},
    {"help", 0, nullptr, nullptr, "show this help with the long options"},
    {"skip-ff", 0, [](const char *) { return (opt.skipff = 1), true; }, nullptr,
     "write: no programming pulse for bytes FFh"},
    {"fill", 1, takefill, "HH", "the byte of a file's gaps (default 00)"},
    {"port", 1, takeport, "N|/dev/parportN|ftdi[:SPEC]", "use LPT N (1 to 4), that device or an FT232H alone"},
    {"chip", 1, takechip, "NAME", "chip: 1051, 2051 (default), 4051 or auto"},
    {"repeat", 2,
     [](const char *v) {
         unsigned long long n = 0;
         if (v && !count(v, 1000000000, &n)) return false;
         opt.repeat = 1;
         opt.repeatn = (long long)n;
         return true;
     },
     "N", "chip after chip, N of them or until a key"},
    {"serial", 1, serial, "ADDR:BYTES[:START[:STEP]]", "a serial number in BYTES bytes at hex ADDR"},
    {"log", 1, [](const char *v) { return *v ? (opt.log = v), true : false; }, "FILE",
     "append a JSON line per chip to FILE"},
    {"wait", 1,
     [](const char *v) {
         unsigned long long n;
         if (!count(v, 1000000, &n)) return false;
         opt.wait = (int)n;
         return true;
     },
     "SECONDS", "end a wait for the socket after SECONDS"},
};

// The option as the help shows it: --NAME, --NAME=ARG, --NAME[=ARG] or
// --NAME ARG.
std::string usage(const lopt &o) {
    std::string u = std::string("--") + o.name;
    if (!o.arg) return u;
    if (o.value == 0) return u + " " + o.arg;
    if (o.value == 1) return u + "=" + o.arg;
    return u + "[=" + o.arg + "]";
}

const lopt *find(const char *w, const char **v) {
    if (strncmp(w, "--", 2)) return nullptr;
    w += 2;
    for (const lopt &o : table) {
        if (!o.take) continue;
        size_t n = strlen(o.name);
        if (strncmp(w, o.name, n)) continue;
        if (w[n] == 0) return *v = nullptr, &o;
        if (w[n] == '=') return *v = w + n + 1, &o;
    }
    return nullptr;
}

}  // namespace

int longopts(int argc, char **argv) {
    int n = 1;
    for (int k = 1; k < argc; k++) {
        const char *v;
        const lopt *o = find(argv[k], &v);
        if (!o) {
            argv[n++] = argv[k];
            continue;
        }
        if ((o->value == 1 && !v) || (o->value == 0 && v) || !o->take(v)) {
            char b[msgsize];
            snprintf(b, sizeof b, "Bad value in option %s.", argv[k]);
            crash(b, exfatal);
        }
    }
    argv[n] = nullptr;
    return n;
}

void longhelp() {
    size_t w = 0;
    for (const lopt &o : table) w = std::max(w, usage(o).size());
    cprintf("Long options:\n");
    for (const lopt &o : table) cprintf("  %-*s  %s\n", (int)w, usage(o).c_str(), o.help);
    cprintf("\n");
}
