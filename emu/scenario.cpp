// SPDX-License-Identifier: GPL-2.0-or-later
// Scenario files: INI syntax through inih, keys at top level, and a box
// more in each section [LPT1] to [LPT4].
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ini.h>
#include <map>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emu/scenario.h"

namespace emu {

namespace {

std::vector<std::string> words(const std::string &v) {
    std::vector<std::string> w;
    std::istringstream is(v);
    for (std::string x; is >> x;) w.push_back(x);
    return w;
}

// A hex number, with an optional 0x prefix or h suffix, up to max.
bool hexval(std::string s, long max, int &v) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
        s.pop_back();
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c)) return false;
    long x = strtol(s.c_str(), nullptr, 16);
    if (x > max) return false;
    v = int(x);
    return true;
}

bool decval(const std::string &s, long long max, long long &v) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    v = strtoll(s.c_str(), nullptr, 10);
    return v <= max;
}

bool hexlist(const std::string &v, long max, size_t lo, size_t hi, std::vector<int> &out) {
    std::vector<int> r;
    for (auto &w : words(v)) {
        int x;
        if (!hexval(w, max, x)) return false;
        r.push_back(x);
    }
    if (r.size() < lo || r.size() > hi) return false;
    out = r;
    return true;
}

// Exactly as many hex numbers as out holds.
template <class T, size_t n> bool hexarray(const std::string &v, long max, T (&out)[n]) {
    std::vector<int> r;
    if (!hexlist(v, max, n, n, r)) return false;
    for (size_t i = 0; i < n; i++) out[i] = T(r[i]);
    return true;
}

bool oneword(const std::string &v, std::string &w) {
    auto ws = words(v);
    if (ws.size() != 1) return false;
    w = ws[0];
    for (char &c : w) c = (char)tolower((unsigned char)c);
    return true;
}

// Picks one of two words.
bool choice(const std::string &v, const char *yes, const char *no, bool &out) {
    std::string w;
    if (!oneword(v, w)) return false;
    if (w == yes) {
        out = true;
        return true;
    }
    if (w == no) {
        out = false;
        return true;
    }
    return false;
}

bool number(const std::string &v, long long max, long long &out) {
    std::string w;
    return oneword(v, w) && decval(w, max, out);
}

// A time given in microseconds, kept in nanoseconds.
bool micros(const std::string &v, long long max, long long &ns) {
    long long n;
    if (!number(v, max, n)) return false;
    ns = n * 1000;
    return true;
}

// A signal by its name (signum) and a count of at least 1.
bool signalat(const std::string &v, int &sig, long long &at) {
    auto ws = words(v);
    if (ws.size() != 2) return false;
    int found = signum(ws[0]);
    std::string w = ws[1];
    if (!found || !decval(w, 1000000000000LL, at) || at < 1) return false;
    sig = found;
    return true;
}

// A time given in milliseconds, kept in nanoseconds.
bool millis(const std::string &v, long long max, long long &ns) {
    long long n;
    if (!number(v, max, n)) return false;
    ns = n * 1000000;
    return true;
}

// A file name; a relative one is taken from the scenario file's folder.
bool path(const std::string &v, const scenario &s, std::string &out) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    if (a == std::string::npos || v.find('\n') != std::string::npos) return false;
    std::string p = v.substr(a, b - a + 1);
    out = p[0] == '/' ? p : s.folder + "/" + p;
    return true;
}

struct key {
    const char *name;
    const char *want;  // what a good value looks like
    std::function<bool(const std::string &, scenario &)> take;
};

const std::vector<key> &keys() {
    static const std::vector<key> k = {
        {"ports", "four hex port addresses, 0 for none",
         [](const std::string &v, scenario &s) { return hexarray(v, 0xFFFF, s.ports); }},
        {"box", "an LPT number 1 to 4, or 0 for none",
         [](const std::string &v, scenario &s) {
             long long n;
             if (!number(v, 4, n)) return false;
             s.boxlpt = int(n);
             return true;
         }},
        {"power", "on or off", [](const std::string &v, scenario &s) { return choice(v, "on", "off", s.box.power); }},
        {"loopback", "on or off",
         [](const std::string &v, scenario &s) { return choice(v, "on", "off", s.box.plug); }},
        {"wiring", "lines D0-D3 and S3-S7 each stuck at =0 or =1, such as D2=0 S6=1",
         [](const std::string &v, scenario &s) {
             wiring w;  // a later word for one line wins
             for (auto &x : words(v)) {
                 char c = (char)toupper((unsigned char)x[0]);
                 if (x.size() != 4 || (c != 'D' && c != 'S') || x[2] != '=' || (x[3] != '0' && x[3] != '1'))
                     return false;
                 int n = x[1] - '0';
                 if (c == 'D' ? n < 0 || n > 3 : n < 3 || n > 7) return false;
                 int &low = c == 'D' ? w.datalow : w.statlow, &high = c == 'D' ? w.datahigh : w.stathigh;
                 low &= ~(1 << n);
                 high &= ~(1 << n);
                 (x[3] == '1' ? high : low) |= 1 << n;
             }
             s.box.faults = w;
             return true;
         }},
        {"chip", "at89c1051, at89c2051, at89c4051 or none",
         [](const std::string &v, scenario &s) {
             std::string w;
             if (!oneword(v, w)) return false;
             s.haschip = w != "none";
             for (const kind &kd : kinds)
                 if (w == kd.name) s.chip.size = kd.size;
             return !s.haschip || std::any_of(std::begin(kinds), std::end(kinds),
                                                [&](const kind &kd) { return w == kd.name; });
         }},
        {"signature", "three hex bytes",
         [](const std::string &v, scenario &s) { return hexarray(v, 0xFF, s.chip.sig); }},
        {"device_codes", "hex bytes",
         [](const std::string &v, scenario &s) { return hexlist(v, 0xFF, 0, 100000, s.chip.devcodes); }},
        {"image", "a file name",
         [](const std::string &v, scenario &s) { return s.ownimage = path(v, s, s.image); }},
        {"write_time_us", "microseconds, 0 to 10000000",
         [](const std::string &v, scenario &s) { return micros(v, 10000000, s.chip.writens); }},
        {"ready", "normal or never",
         [](const std::string &v, scenario &s) { return choice(v, "never", "normal", s.chip.neverready); }},
        // Addresses past the chip's flash are refused once the chip is known.
        {"stuck", "ADDR:VALUE pairs in hex, addresses up to 7FF",
         [](const std::string &v, scenario &s) {
             std::vector<int> cells(flashmax, -1);  // a later pair for one address wins
             for (auto &w : words(v)) {
                 size_t c = w.find(':');
                 int a, b;
                 if (c == std::string::npos || !hexval(w.substr(0, c), 0xFFFF, a) ||
                     !hexval(w.substr(c + 1), 0xFF, b))
                     return false;
                 if (a < flashmax) cells[a] = b;
             }
             s.chip.stuck = cells;
             return true;
         }},
        {"chips", "image file names, one for each chip",
         [](const std::string &v, scenario &s) {
             std::vector<std::string> w = words(v), p(w.size());
             for (size_t i = 0; i < w.size(); i++)
                 if (!path(w[i], s, p[i])) return false;
             s.chips = p;
             return !p.empty();
         }},
        {"chip_out_ms", "milliseconds, 0 to 600000",
         [](const std::string &v, scenario &s) { return millis(v, 600000, s.chipoutns); }},
        {"chip_in_ms", "milliseconds, 0 to 600000",
         [](const std::string &v, scenario &s) { return millis(v, 600000, s.chipinns); }},
        {"chip_stuck", "N:ADDR:VALUE triples: a chip from 1, address and value in hex",
         [](const std::string &v, scenario &s) {
             std::vector<scenario::cell> cells;
             for (auto &w : words(v)) {
                 size_t a = w.find(':'), b = a == std::string::npos ? a : w.find(':', a + 1);
                 long long n;
                 int addr, val;
                 if (b == std::string::npos || !decval(w.substr(0, a), 100000, n) || n < 1 ||
                     !hexval(w.substr(a + 1, b - a - 1), flashmax - 1, addr) || !hexval(w.substr(b + 1), 0xFF, val))
                     return false;
                 cells.push_back({int(n), addr, val});
             }
             s.chipstuck = cells;
             return true;
         }},
        {"keys", "a keyboard poll number, 0 for never",
         [](const std::string &v, scenario &s) {
             s.scripted = true;
             return number(v, 1000000000000LL, s.keypoll);
         }},
        {"key_codes", "one to eight hex bytes",
         [](const std::string &v, scenario &s) { return hexlist(v, 0xFF, 1, 8, s.keycodes); }},
        {"heap", "ok or fail", [](const std::string &v, scenario &s) { return choice(v, "fail", "ok", s.heapfail); }},
        {"random", "auto, 0 or 1",
         [](const std::string &v, scenario &s) {
             std::string w;
             if (!oneword(v, w)) return false;
             if (w == "auto") s.random = -1;
             else if (w == "0") s.random = 0;
             else if (w == "1") s.random = 1;
             else return false;
             return true;
         }},
        {"clock", "real or virtual",
         [](const std::string &v, scenario &s) { return choice(v, "virtual", "real", s.virtclock); }},
        {"port_access_ns", "nanoseconds, 0 to 1000000000",
         [](const std::string &v, scenario &s) { return number(v, 1000000000, s.accessns); }},
        {"settle_us", "microseconds, 0 to 1000000",
         [](const std::string &v, scenario &s) { return micros(v, 1000000, s.box.settlens); }},
        {"timing", "report or strict",
         [](const std::string &v, scenario &s) {
             // one key for both: the box's read timing and the chip's pulses
             if (!choice(v, "strict", "report", s.chip.strict)) return false;
             s.box.strict = s.chip.strict;
             return true;
         }},
        {"signal", "a signal's name (such as TERM or SIGTERM) and the port access, from 1, at whose end the run gets it",
         [](const std::string &v, scenario &s) { return signalat(v, s.sig, s.sigat); }},
        {"trace", "a file name", [](const std::string &v, scenario &s) { return path(v, s, s.trace); }},
        {"stats", "a file name", [](const std::string &v, scenario &s) { return path(v, s, s.stats); }},
        {"vcd", "a file name", [](const std::string &v, scenario &s) { return path(v, s, s.vcd); }},
    };
    return k;
}

// The scenario's text is read whole, and inih gets it through a reader of
// our own, one line per call, so that its line numbers are the file's.
// inih cuts a line at its buffer's length and would take the rest for a
// line of its own: a line too long for that buffer is handed as a short
// stand-in of the same kind (comment, section, key line, or a line without
// '=' or ':'), and the handler takes the name and the value from the line
// as written. Where the rules of inih's line parse matter for that, they
// are mirrored here: blanks are what isspace says, a ';' after a blank
// starts a comment, '=' or ':' ends the name.
struct reading {
    explicit reading(const std::string &t) : text(t) {}
    const std::string &text;
    size_t at = 0;        // where the next line begins
    std::string whole;    // the line handed last, as written (as inih takes it: without a byte order mark)
    std::string handed;   // what inih got for it
    bool cut = false;     // a stand-in
    std::string last;     // the name of the last key line, which a continuation goes on
    std::vector<std::pair<std::string, std::string>> keys;  // section and name, in file order
    std::vector<std::string> values;                        // their values, joined by line feeds
    std::map<std::pair<std::string, std::string>, size_t> index;  // where each key stands in them
    long line = 0;        // the number of the line handed last
    bool named = false;   // inih holds a key's name that an indented line continues
    struct header {
        std::string name; // as inih hands it with the section's keys
        long line;
    };
    std::vector<header> sections;  // the section lines, in file order
};

bool blank(char c) { return isspace((unsigned char)c); }

size_t skip(const std::string &s, size_t i) {
    while (i < s.size() && blank(s[i])) i++;
    return i;
}

std::string strip(const std::string &s, size_t from, size_t to) {
    from = skip(s, from);
    while (to > from && blank(s[to - 1])) to--;
    return s.substr(from, to - from);
}

// The first of chars at or after i, or an inline comment; s.size() when
// there is neither.
size_t upto(const std::string &s, size_t i, const char *chars) {
    for (bool space = false; i < s.size(); i++) {
        if (strchr(chars, s[i]) || (space && s[i] == ';')) return i;
        space = blank(s[i]);
    }
    return s.size();
}

// A value from i on: up to an inline comment, without blanks around it.
std::string value(const std::string &s, size_t i) { return strip(s, i, upto(s, i, "")); }

std::string standin(const std::string &l) {
    size_t a = skip(l, 0);
    if (a == l.size()) return "";
    std::string lead = a > 0 ? " " : "";  // an indented line may continue the value above
    if (l[a] == ';' || l[a] == '#') return ";";
    if (l[a] == '[') {
        size_t e = upto(l, a + 1, "]");
        if (e == l.size() || l[e] != ']') return lead + "[";
        return lead + "[" + l.substr(a + 1, std::min<size_t>(e - a - 1, 49)) + "]";  // inih keeps 49
    }
    // inih lets a continuation follow a key line only when its name is not
    // empty: so is the stand-in's.
    size_t e = upto(l, a, "=:");
    if (e == l.size() || l[e] == ';') return lead + "c";
    return lead + (strip(l, a, e).empty() ? "=v" : "n=v");
}

// The section lines as inih takes them, from the line it is handed: an
// indented line after a key line continues its value (whatever it holds),
// and a section's name is what stands between the brackets, as much of it
// as inih keeps. A section without keys is known only from here.
void sectionline(reading &r) {
    const std::string &l = r.cut ? r.handed : r.whole;
    size_t a = skip(l, 0);
    if (a == l.size() || l[a] == ';' || l[a] == '#' || (r.named && a > 0)) return;
    if (l[a] == '[') {
        r.named = false;
        size_t e = upto(l, a + 1, "]");
        if (e < l.size() && l[e] == ']') r.sections.push_back({l.substr(a + 1, std::min<size_t>(e - a - 1, 49)), r.line});
        return;
    }
    size_t e = upto(l, a, "=:");
    if (e < l.size() && (l[e] == '=' || l[e] == ':')) r.named = !strip(l, a, e).empty();
}

char *nextline(char *buf, int num, void *stream) {
    auto *r = static_cast<reading *>(stream);
    if (r->at >= r->text.size()) return nullptr;
    size_t e = r->text.find('\n', r->at);
    if (e == std::string::npos) e = r->text.size();
    bool first = r->at == 0;
    std::string line = r->text.substr(r->at, e - r->at);
    r->at = e + 1;
    // inih drops a UTF-8 byte order mark at the start of the first line.
    r->whole = first && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? line.substr(3) : line;
    r->cut = line.size() >= size_t(num);
    r->handed = r->cut ? standin(r->whole) : line;
    r->line++;
    sectionline(*r);
    size_t n = std::min(r->handed.size(), size_t(num) - 1);
    memcpy(buf, r->handed.data(), n);
    buf[n] = 0;
    return buf;
}

int takeline(void *user, const char *section, const char *name, const char *val) {
    auto *r = static_cast<reading *>(user);
    const std::string &w = r->whole;
    bool cut = r->cut;
    // On a continuation inih hands the stripped line itself as the value,
    // with or without its inline comment by inih's version; a key line's
    // value lacks at least the '=' or ':'. A continuation's value is taken
    // here, without the comment.
    const std::string &h = r->handed;
    bool cont = !h.empty() && blank(h[0]) && (val == value(h, skip(h, 0)) || val == strip(h, 0, h.size()));
    std::string n, v;
    if (cont) {
        n = r->last;
        v = value(w, skip(w, 0));
    } else if (cut) {
        size_t a = skip(w, 0), e = upto(w, a, "=:");
        n = strip(w, a, e);
        v = value(w, e + 1);
    } else {
        n = name;
        v = val;
    }
    r->last = n;
    for (char &c : n) c = (char)tolower((unsigned char)c);
    std::pair<std::string, std::string> k{section, n};
    auto [at, fresh] = r->index.emplace(k, r->keys.size());
    if (!fresh) {
        r->values[at->second] += "\n" + v;
        return 1;
    }
    r->keys.push_back(k);
    r->values.push_back(v);
    return 1;
}

// A value or name as an error line shows it: on one line, and cut short
// when long.
std::string shown(std::string v) {
    for (char &c : v)
        if (c == '\n') c = ' ';
    if (v.size() > 80) v = v.substr(0, 80) + "...";
    return v;
}

// Up to 1 MiB of the file; false with the error when it cannot be read or
// is larger.
constexpr size_t maxscenario = 1 << 20;

bool slurpfile(const std::string &file, std::string &text, bool &regular, std::string &why) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::string("cannot read the scenario: ") + strerror(errno);
        return false;
    }
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    regular = known && S_ISREG(st.st_mode);
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        why = std::string("cannot read the scenario: ") + strerror(EISDIR);
        return false;
    }
    text.clear();
    char b[65536];
    for (;;) {
        ssize_t k = read(fd, b, sizeof b);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            why = std::string("cannot read the scenario: ") + strerror(errno);
            close(fd);
            return false;
        }
        if (k == 0) break;
        text.append(b, size_t(k));
        if (text.size() > maxscenario) {
            close(fd);
            why = "the scenario is larger than 1 MiB";
            return false;
        }
    }
    close(fd);
    return true;
}

// The keys that speak of one another: the chip in the socket is named by
// image or by chips, and a stuck cell of chip N needs chip N and an
// address inside it.
bool together(const scenario &s, const std::string &head, std::string &err) {
    auto has = [&](const char *k) { return std::find(s.given.begin(), s.given.end(), k) != s.given.end(); };
    if (has("chips") && has("image")) {
        err = head + "keys 'image' and 'chips' both name the chip in the socket: give one";
        return false;
    }
    if (has("chips") && !s.haschip) {
        err = head + "key 'chips' names chips, and key 'chip' says there is none";
        return false;
    }
    size_t n = s.chips.empty() ? s.haschip : s.chips.size();
    for (auto &c : s.chipstuck) {
        if (size_t(c.chip) > n) {
            err = head + "bad value for key 'chip_stuck': there is no chip " + std::to_string(c.chip) + " (" +
                  std::to_string(n) + (n == 1 ? " chip)" : " chips)");
            return false;
        }
        if (c.addr >= s.chip.size) {
            char b[80];
            snprintf(b, sizeof b, "bad value for key 'chip_stuck': address %X is outside the chip's %d bytes", c.addr,
                     s.chip.size);
            err = head + b;
            return false;
        }
    }
    return true;
}

// The keys of the PC, which only the top level gives: its ports and where
// the box of the top level is, its clock and port accesses, its keyboard,
// heap and random source, the signal the run gets.
bool pckey(const std::string &n) {
    static const char *const k[] = {"ports", "box",       "clock", "port_access_ns", "keys",
                                    "key_codes", "heap", "random", "signal"};
    return std::any_of(std::begin(k), std::end(k), [&](const char *x) { return n == x; });
}

// The keys of a box that a section's box has of its own, never from the
// top level: its chips and its records.
bool ownkey(const std::string &n) {
    static const char *const k[] = {"image", "chips", "chip_stuck", "trace", "stats", "vcd"};
    return std::any_of(std::begin(k), std::end(k), [&](const char *x) { return n == x; });
}

// The LPT number of a section's name, [LPT1] to [LPT4] in any case; 0 for
// another name.
int sectionlpt(const std::string &name) {
    if (name.size() != 4 || strncasecmp(name.c_str(), "lpt", 3) != 0 || name[3] < '1' || name[3] > '4') return 0;
    return name[3] - '0';
}

// What follows once the keys of a box are read: the chip's own device code
// unless the signature is given, the default image of its kind (and of the
// section's port, lpt), the stuck cells within its flash (the text of the
// stuck key that holds for the box, nullptr none; from the top level for
// a section that takes it from there), and the keys that speak of one
// another. head starts each error.
bool settle(scenario &b, int lpt, const std::string *stuck, bool above, const std::string &head, std::string &err) {
    auto given = [&](const char *n) { return std::find(b.given.begin(), b.given.end(), n) != b.given.end(); };
    for (const kind &k : kinds) {
        if (k.size != b.chip.size) continue;
        if (!given("signature")) b.chip.sig[1] = k.code;
        if (!b.ownimage && (k.size != 2048 || lpt)) b.image = defaultimage(k.size != 2048 ? k.name : nullptr, lpt);
    }
    if (stuck)
        for (auto &w : words(*stuck)) {
            int a;
            if (hexval(w.substr(0, w.find(':')), b.chip.size - 1, a)) continue;
            char top[8];
            snprintf(top, sizeof top, "%X", b.chip.size - 1);
            err = head + "bad value for key 'stuck'" + (above ? " of the top level" : "") + ": '" + shown(*stuck) +
                  "' (expected ADDR:VALUE pairs in hex, addresses up to " + top + ")";
            return false;
        }
    return together(b, head, err);
}

// Two names of one file: the same name, or files that stand (the same
// device and inode).
bool samefile(const std::string &a, const std::string &b) {
    if (a == b) return true;
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The chips' images of a box, none without a chip.
std::vector<std::string> imagesof(const scenario &b) {
    if (!b.haschip) return {};
    return b.chips.empty() ? std::vector<std::string>{b.image} : b.chips;
}

// No two boxes share a chip's image or a record file: each box (the top
// level's first, then the sections' in file order, with the heads of
// their errors) against those before it.
bool apart(const std::vector<const scenario *> &all, const std::vector<std::string> &heads,
           const std::vector<std::string> &whose, std::string &err) {
    for (size_t j = 1; j < all.size(); j++) {
        const scenario &b = *all[j];
        for (size_t i = 0; i < j; i++) {
            for (auto &f : imagesof(b))
                for (auto &g : imagesof(*all[i])) {
                    if (!samefile(f, g)) continue;
                    const char *k = !b.chips.empty() ? "chips" : "image";
                    err = heads[j] + (b.ownimage || !b.chips.empty() ? "bad value for key '" + std::string(k) + "': " + f
                                                                      : "its default image " + f) +
                          " is the image of a chip of " + whose[i] + " too";
                    return false;
                }
            const std::pair<const char *, std::string> mine[] = {{"trace", b.trace}, {"stats", b.stats}, {"vcd", b.vcd}};
            const scenario &o = *all[i];
            for (auto &[k, f] : mine)
                for (const std::string *g : {&o.trace, &o.stats, &o.vcd})
                    if (!f.empty() && f == *g) {
                        err = heads[j] + "bad value for key '" + k + "': " + f + " is a record of " + whose[i] + " too";
                        return false;
                    }
        }
    }
    return true;
}

}  // namespace

std::vector<int> boxports(const scenario &s) {
    std::vector<int> p;
    if (s.boxlpt >= 1 && s.boxlpt <= 4 && s.ports[s.boxlpt - 1]) p.push_back(s.boxlpt);
    for (auto &b : s.boxes) p.push_back(b.boxlpt);
    std::sort(p.begin(), p.end());
    return p;
}

scenario boxview(const scenario &s, int n) {
    for (auto &b : s.boxes)
        if (b.boxlpt == n) return b;
    scenario v = s;
    v.boxes.clear();
    if (n < 1 || n > 4 || n != s.boxlpt || !s.ports[n - 1]) v.boxlpt = 0;
    return v;
}

std::string signame(int sig) {
    int lo = SIGRTMIN, hi = SIGRTMAX;
    if (sig >= lo && sig <= hi) {
        if (sig == lo) return "RTMIN";
        if (sig == hi) return "RTMAX";
        return sig - lo <= (hi - lo) / 2 ? "RTMIN+" + std::to_string(sig - lo) : "RTMAX-" + std::to_string(hi - sig);
    }
    const char *a = sig > 0 && sig < NSIG ? sigabbrev_np(sig) : nullptr;
    return a ? a : "";
}

int signum(const std::string &name) {
    std::string n = name;
    for (char &c : n) c = (char)toupper((unsigned char)c);
    if (n.rfind("SIG", 0) == 0) n = n.substr(3);
    if (n == "IO") n = "POLL";
    for (int k = 1; k < NSIG; k++)
        if (const char *a = sigabbrev_np(k); a && n == a) return k;
    // RTMIN, RTMAX, RTMIN+K, RTMAX-K, with K in range.
    for (int hi = 0; hi < 2; hi++) {
        std::string b = hi ? "RTMAX" : "RTMIN";
        if (n.rfind(b, 0) != 0) continue;
        std::string r = n.substr(5);
        int base = hi ? SIGRTMAX : SIGRTMIN;
        if (r.empty()) return base;
        if (r[0] != (hi ? '-' : '+') || r.size() < 2 || r.size() > 3) return 0;
        int k = 0;
        for (size_t i = 1; i < r.size(); i++) {
            if (!isdigit((unsigned char)r[i])) return 0;
            k = k * 10 + (r[i] - '0');
        }
        int x = hi ? base - k : base + k;
        return x >= SIGRTMIN && x <= SIGRTMAX ? x : 0;
    }
    return 0;
}

chipcfg chipof(const scenario &s, size_t k) {
    chipcfg cfg = s.chip;
    for (auto &c : s.chipstuck) {
        if (size_t(c.chip) != k + 1) continue;
        if (cfg.stuck.empty()) cfg.stuck.assign(flashmax, -1);
        cfg.stuck[size_t(c.addr)] = c.value;
    }
    return cfg;
}

std::string folderof(const std::string &path) {
    size_t k = path.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : path.substr(0, k);
}

const char *pconly(const scenario &s) {
    static const char *const keys[] = {"keys", "key_codes", "heap", "random"};
    for (auto &k : s.given)
        for (const char *x : keys)
            if (k == x) return x;
    return nullptr;
}

std::string defaultimage(const char *chip, int lpt) {
    const char *x = getenv("XDG_STATE_HOME");
    std::string base;
    if (x && *x) {
        base = x;
    } else {
        const char *h = getenv("HOME");
        base = std::string(h && *h ? h : ".") + "/.local/state";
    }
    return base + "/kelvor/sim-chip" + (chip ? std::string("-") + chip : "") +
           (lpt ? "-lpt" + std::to_string(lpt) : "") + ".bin";
}

bool scenarioof(const char *file, scenario &s, std::string &err) {
    if (file && *file) return readscenario(file, s, err);
    s = scenario{};
    s.image = defaultimage();
    return true;
}

bool parsescenario(const std::string &text, const std::string &file, scenario &s, std::string &err,
                   const std::string &folder) {
    s = scenario{};
    s.file = file;
    s.folder = folder.empty() ? folderof(file) : folder;
    s.image = defaultimage();
    std::string head = file + ": ";
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        long line = 1 + std::count(text.begin(), text.begin() + nul, '\n');
        err = head + "line " + std::to_string(line) + ": NUL byte, not text";
        return false;
    }
    reading r(text);
    int bad = ini_parse_stream(nextline, &r, takeline, &r);
    if (bad != 0) {
        err = head + (bad > 0 ? "line " + std::to_string(bad) + ": syntax error" : "cannot read the scenario");
        return false;
    }
    const auto &ks = keys();
    auto find = [&](const std::string &name) -> const key * {
        for (auto &x : ks)
            if (name == x.name) return &x;
        return nullptr;
    };
    // One key of the top level (head "FILE: ") or of a section (head "FILE:
    // section [LPTn]: ") into b.
    auto take = [&](size_t i, scenario &b, const std::string &h) {
        auto &[section, name] = r.keys[i];
        const key *k = find(name);
        if (!k) {
            err = head + "unknown key '" + shown(name) + "'" + (section.empty() ? "" : " in section [" + shown(section) + "]");
            return false;
        }
        if (!k->take(r.values[i], b)) {
            err = h + "bad value for key '" + name + "': '" + shown(r.values[i]) + "' (expected " + k->want + ")";
            return false;
        }
        b.given.push_back(name);
        return true;
    };
    // The top level's keys come first in the file.
    for (size_t i = 0; i < r.keys.size() && r.keys[i].first.empty(); i++)
        if (!take(i, s, head)) return false;
    auto known = [&](const std::string &section) {
        return sectionlpt(section) && std::any_of(r.sections.begin(), r.sections.end(),
                                                  [&](const reading::header &x) { return x.name == section; });
    };
    for (auto &[section, name] : r.keys)
        if (!section.empty() && !known(section)) {
            err = head + "unknown key '" + shown(name) + "' in section [" + shown(section) + "]";
            return false;
        }
    bool seen[5] = {};
    for (auto &x : r.sections) {
        int n = sectionlpt(x.name);
        std::string at = head + "line " + std::to_string(x.line) + ": section [" + shown(x.name) + "]";
        std::string lpt = "LPT" + std::to_string(n);
        if (!n)
            err = at + " is unknown (expected [LPT1] to [LPT4], a box on that port)";
        else if (seen[n])
            err = at + " is given twice";
        else if (!s.ports[n - 1])
            err = at + ": key 'ports' lists no " + lpt;
        else if (n == s.boxlpt)
            err = at + ": key 'box' puts the top level's box on " + lpt;
        else {
            seen[n] = true;
            continue;
        }
        return false;
    }
    // The text of the stuck key that holds for a box: its own, else the
    // top level's (section ""), nullptr none.
    auto stucktext = [&](const std::string &section) -> const std::string * {
        auto k = r.index.find({section, "stuck"});
        return k == r.index.end() ? nullptr : &r.values[k->second];
    };
    if (!settle(s, 0, stucktext(""), false, head, err)) return false;
    // Each section's box starts from the top level, but for its own keys.
    std::vector<scenario> boxes;
    std::vector<const scenario *> all{&s};
    std::vector<std::string> heads{head}, whose{"the box of the top level"};
    for (auto &x : r.sections) {
        scenario b = s;
        b.boxlpt = sectionlpt(x.name);
        b.image.clear();
        b.ownimage = false;
        b.chips.clear();
        b.chipstuck.clear();
        b.trace.clear();
        b.stats.clear();
        b.vcd.clear();
        b.given.clear();
        for (auto &g : s.given)
            if (!ownkey(g)) b.given.push_back(g);
        std::string h = head + "section [" + shown(x.name) + "]: ";
        for (size_t i = 0; i < r.keys.size(); i++) {
            if (r.keys[i].first != x.name) continue;
            const std::string &name = r.keys[i].second;
            if (pckey(name)) {
                err = h + "key '" + name + "' is the PC's, not one box's: give it at top level";
                return false;
            }
            if (!take(i, b, h)) return false;
        }
        const std::string *own = stucktext(x.name);
        if (!settle(b, b.boxlpt, own ? own : stucktext(""), !own, h, err)) return false;
        boxes.push_back(std::move(b));
        heads.push_back(h);
        whose.push_back("the box of section [" + shown(x.name) + "]");
    }
    for (auto &b : boxes) all.push_back(&b);
    if (!apart(all, heads, whose, err)) return false;
    s.boxes = std::move(boxes);
    return true;
}

bool readscenario(const std::string &file, scenario &s, std::string &err) {
    std::string text, why;
    bool regular = false;
    if (!slurpfile(file, text, regular, why)) {
        s = scenario{};
        err = file + ": " + why;
        return false;
    }
    return parsescenario(text, file, s, err, regular ? "" : ".");
}

}  // namespace emu
