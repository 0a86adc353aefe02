// SPDX-License-Identifier: GPL-2.0-or-later
// Long options: --NAME or --NAME=VALUE, anywhere on the command line after
// the program's name and before a word --. Each one is taken out of the
// line before the command word, the file name and the switches are read,
// so the words keep their places as if it had not been there; the few that
// stand in the command word's place (--check-box, --version, --help) stay
// there. A word that starts with -- is ours: one that the table does not
// know ends the run, and so does a one-dash spelling of one it knows.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "kelvor.h"
#include "platform.h"
#include "utl.h"

struct options opt;

namespace {

// take: the option's value (nullptr when it has none) into opt; false when
// the value is not one the option takes. A row without take is an option
// that the command line reads in the command word's place (cmdline.cpp):
// it stays on the line. arg names the value in that list (or
// follows the name, after a blank, when value is 0); help is its line there.
struct lopt {
    const char *name;
    int value;  // 0: none, 1: =VALUE needed, 2: =VALUE may follow
    bool (*take)(const char *v);
    const char *arg;
    const char *help;
};

// A number of the word at *s up to the next ':' or the end, at most max:
// digits of base (10 or 16), or hex digits after 0x or before an h, in
// either case, whatever base says; a leading zero changes nothing (010 is
// ten in base 10). *s moves past it.
bool num(const char **s, int base, unsigned long long max, unsigned long long *v) {
    const char *p = *s, *end = p + strcspn(p, ":"), *e = end;
    if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) base = 16, p += 2;
    else if (e - p > 1 && (e[-1] == 'h' || e[-1] == 'H')) base = 16, e--;
    unsigned long long x = 0;
    if (p == e) return false;
    for (const char *q = p; q < e; q++) {
        int c = tolower((unsigned char)*q);
        int k = isdigit(c) ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (k < 0 || (unsigned)k > max || x > (max - k) / base) return false;
        x = x * base + k;
    }
    *v = x;
    *s = end;
    return true;
}

// A count that stands alone: decimal, 1 to max.
bool count(const char *v, unsigned long long max, unsigned long long *n) {
    return v && num(&v, 10, max, n) && !*v && *n >= 1;
}

// What a value's take found wrong with it, beyond its form: the line
// before the refusal ("" none).
std::string why;

// ADDR:BYTES[:START[:STEP[:FORMAT]]]: FORMAT be (the default), le, bcd or
// ascii; an empty START or STEP keeps its default (1). START has to fit in
// BYTES bytes of the format, or be log (the log's highest serial of a passed
// chip, plus STEP). BYTES: 1 to 4 in binary, to 10 in BCD and ASCII. A STEP
// of 0 would give every chip the same number.
bool serial(const char *v) {
    const char *word = v;
    unsigned long long a, n, start = 1, step = 1;
    int fmt = serbe;
    bool fromlog = false;
    if (!num(&v, 16, 0xFFFF, &a) || *v++ != ':' || !num(&v, 10, 10, &n) || n < 1) return false;
    if (*v && *v++ != ':') return false;
    if (!strncmp(v, "log", 3) && (v[3] == ':' || !v[3]))
        fromlog = true, v += 3;
    else if (*v && *v != ':' && !num(&v, 10, ~0ULL, &start))
        return false;
    if (*v && *v++ != ':') return false;
    if (*v && *v != ':' && !num(&v, 10, 0xFFFFFFFF, &step)) return false;
    if (*v) {
        if (*v++ != ':') return false;
        static const char *const names[] = {"be", "le", "bcd", "ascii"};
        fmt = -1;
        for (int k = 0; k < 4; k++)
            if (!strcmp(v, names[k])) fmt = k;
        if (fmt < 0) return false;
    }
    if (n > ((fmt == serbe || fmt == serle) ? 4u : 10u)) return false;
    if (step == 0) {
        why = std::string("'--serial=") + word + "': a STEP of 0 would give every chip the same number";
        return false;
    }
    opt.serial = 1;
    opt.seraddr = (int)a;
    opt.serbytes = (int)n;
    opt.serstart = start;
    opt.serstep = step;
    opt.serfmt = fmt;
    opt.serlog = fromlog;
    return fromlog || start <= sertop();
}

// --fill=HH: a hex number up to FF.
bool takefill(const char *v) {
    unsigned long long x;
    if (!num(&v, 16, 0xFF, &x) || *v) return false;
    opt.fill = (int)x;
    opt.fillset = 1;
    return true;
}

// --port=N (1 to 4), the LPT number, or --port=/dev/parportN (N 0 to 3),
// which is LPT N+1; or a link of another kind, KIND or KIND:NAME.
bool takeone(const char *v) {
    for (int k = 0; k < nlinkkinds; k++) {
        size_t n = strlen(linkkinds[k].name);
        if (!strncmp(v, linkkinds[k].name, n) && (!v[n] || v[n] == ':')) return (opt.link = v), (opt.port = 0), true;
    }
    opt.link = nullptr;
    unsigned long long n = 0;
    if (!strncmp(v, "/dev/parport", 12)) {
        if (v[12] >= '0' && v[12] <= '3' && !v[13]) n = v[12] - '0' + 1;
    } else if (!num(&v, 10, 4, &n) || *v) {
        n = 0;
    }
    opt.port = (int)n;
    return n != 0;
}

// --port with a list, PORT,PORT...: a gang of boxes. A port alone is
// today's.
bool takeport(const char *v) {
    opt.gang = nullptr;
    if (!strchr(v, ',')) return takeone(v);
    std::vector<boxport> l;
    if (!portlist(v, &l)) return false;
    opt.port = 0;
    opt.link = nullptr;
    opt.gang = v;
    return true;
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

// --format=raw, hex or srec, in any case.
bool takeformat(const char *v) {
    static const char *const names[] = {"raw", "hex", "srec"};
    for (int k = 0; k < 3; k++)
        if (!strcasecmp(v, names[k])) return (opt.format = k + 1), true;
    return false;
}

}  // namespace

bool portlist(const char *v, std::vector<boxport> *out) {
    int port = opt.port;
    const char *link = opt.link;
    bool ok = true;
    out->clear();
    for (const char *p = v; ok;) {
        const char *e = strchr(p, ',');
        std::string one(p, e ? size_t(e - p) : strlen(p));
        ok = !one.empty() && takeone(one.c_str());
        std::string tag = !ok ? "" : opt.link ? one : "LPT" + std::to_string(opt.port);
        for (const boxport &b : *out) ok = ok && b.tag != tag;
        if (ok) out->push_back({one, tag});
        if (!e) break;
        p = e + 1;
    }
    opt.port = port;
    opt.link = link;
    return ok;
}

namespace {

const lopt table[] = {
    {"check-box", 0, nullptr, "[/P1|/P2]", "instead of a command: test the box"},
    {"list-ports", 0, nullptr, nullptr, "instead of a command: list the ports and USB bridges"},
    {"version", 0, nullptr, nullptr, "alone: show the banner line"},
    {"help", 0, nullptr, nullptr, "show this help with the long options"},
    {"skip-ff", 0, [](const char *) { return (opt.skipff = 1), true; }, nullptr,
     "write: no programming pulse for bytes FFh"},
    {"fill", 1, takefill, "HH", "the byte of a file's gaps (default 00)"},
    {"format", 1, takeformat, "raw|hex|srec", "the files' format, whatever their names"},
    {"port", 1, takeport, "N|/dev/parportN|ftdi[:NAME]", "use LPT N (1 to 4), that device or an FT232H; a list of them: a gang"},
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
    {"lot", 1, [](const char *v) { return *v ? (opt.lot = v), true : false; }, "TEXT",
     "the lot's name, in each line of the log"},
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

// The option that the word w after its dashes (one or two) spells, NAME or
// NAME=VALUE, with the value in *v (nullptr without '='); nullptr when it
// spells none.
const lopt *find(const char *w, const char **v) {
    for (const lopt &o : table) {
        size_t n = strlen(o.name);
        if (strncmp(w, o.name, n)) continue;
        if (w[n] == 0) return *v = nullptr, &o;
        if (w[n] == '=') return *v = w + n + 1, &o;
    }
    return nullptr;
}

// The edit distance of a and b (the first n and m characters): letters
// put in, left out, changed, or two neighbours swapped, each one step.
int distance(const char *a, size_t n, const char *b, size_t m) {
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; i++) d[i][0] = (int)i;
    for (size_t j = 0; j <= m; j++) d[0][j] = (int)j;
    for (size_t i = 1; i <= n; i++)
        for (size_t j = 1; j <= m; j++) {
            int c = tolower((unsigned char)a[i - 1]) != b[j - 1];
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + c});
            if (i > 1 && j > 1 && tolower((unsigned char)a[i - 1]) == b[j - 2] &&
                tolower((unsigned char)a[i - 2]) == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// The option nearest to the name w (up to its '='): one a typing slip
// away, else the only one that the name begins, else one two slips away;
// nullptr when none is.
const lopt *nearest(const char *w) {
    size_t n = strcspn(w, "=");
    const lopt *best = nullptr, *prefix = nullptr;
    int bd = 3, prefixes = 0;
    for (const lopt &o : table) {
        size_t m = strlen(o.name);
        int d = distance(w, n, o.name, m);
        if (d < bd) bd = d, best = &o;
        if (n && n < m && !strncasecmp(w, o.name, n)) prefix = &o, prefixes++;
    }
    if (bd > 1 && prefixes == 1) return prefix;
    return best;
}

// Whether w is a number as the options write them (see num).
bool isnum(const char *w) {
    unsigned long long x;
    return !strchr(w, ':') && num(&w, 10, ~0ULL, &x) && !*w;
}

// Where the run ends: the fatal message, and the line before it on
// standard error (none when empty).
void refuse(optfault *bad, const std::string &hint, const char *fmt, const char *w) {
    snprintf(bad->msg, sizeof bad->msg, fmt, w);
    snprintf(bad->hint, sizeof bad->hint, "%s", hint.c_str());
}

// The words of the long options, in the order of the line.
std::vector<const char *> words;

}  // namespace

int longopts(int argc, char **argv, optfault *bad) {
    int n = 1;
    *bad = {};
    words.clear();
    opt.plain = -1;
    for (int k = 1; k < argc; k++) {
        const char *w = argv[k], *v;
        if (opt.plain >= 0 || w[0] != '-') {
            argv[n++] = argv[k];
            continue;
        }
        if (!strcmp(w, "--")) {
            opt.plain = n;
            continue;
        }
        bool two = w[1] == '-';
        const lopt *o = find(w + 1 + two, &v);
        if (!two && !o) {
            argv[n++] = argv[k];  // a word of its own, as -h or -x
            continue;
        }
        std::string hint;
        if (!o || !two) {
            const lopt *near = o ? o : nearest(w + 2);
            std::string typed(w, strcspn(w, "="));
            hint = near ? "'" + typed + "': did you mean '--" + near->name + "'?"
                        : "'" + typed + "' is no option of kelvor's; kelvor --help lists them";
            refuse(bad, hint, "Unknown option %s.", w);
            break;
        }
        const char *next = k + 1 < argc ? argv[k + 1] : nullptr;
        // The next word, when the option would take it for its value (the
        // run ends here, whatever the option made of it).
        if (!v && next && strncmp(next, "--", 2) &&
            ((o->value == 1 && o->take(next)) || (o->value == 2 && isnum(next)))) {
            hint = std::string("'") + w + " " + next + "': did you mean '" + w + "=" + next + "'?";
            refuse(bad, hint, "Option %s takes its value after '='.", w);
            break;
        }
        why.clear();
        if ((o->value == 1 && !v) || (o->value == 0 && v) || (o->take && !o->take(v))) {
            refuse(bad, why, "Bad value in option %s.", w);
            break;
        }
        words.push_back(w);
        if (!o->take) argv[n++] = argv[k];  // read in the command word's place
    }
    if (opt.plain < 0) opt.plain = n;
    argv[n] = nullptr;
    return n;
}

const char *optword(int k) { return k < (int)words.size() ? words[k] : nullptr; }

void longhelp() {
    size_t w = 0;
    for (const lopt &o : table) w = std::max(w, usage(o).size());
    cprintf("Long options:\n");
    for (const lopt &o : table) cprintf("  %-*s  %s\n", (int)w, usage(o).c_str(), o.help);
    cprintf("\n");
}
