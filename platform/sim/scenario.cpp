// Scenario files: INI syntax through inih's INIReader, keys at top level.
#include <INIReader.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ini.h>
#include <sstream>

#include "sim/files.h"
#include "sim/scenario.h"

namespace sim {

namespace {

// Reads a scenario file into a scenario, refusing unknown keys and bad values with a one-line
// message. The file is parsed twice: INIReader holds the values, and a second pass through collect
// lists the key names in file order, so that the first wrong key in the file is the one reported.
// Each name is looked up in the table of keys(), whose take function checks the text and stores
// the result. The small parsers in between return false for a bad value and leave the message to
// readscenario. After a failure the scenario may be partly filled.
std::vector<std::string> words(const std::string &v) {
    std::vector<std::string> w;
    std::istringstream is(v);
    for (std::string x; is >> x;) w.push_back(x);
    return w;
}

// A hex number, with an optional 0x prefix or h suffix, up to max.
bool hexval(std::string s, long max, int &v) {
    // Prefix and suffix exclude each other: 1F, 0x1F and 1Fh all give 31, while 0x1Fh keeps its h
    // and fails the digit test below.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
        s.pop_back();
    // The length limit keeps strtol within a 64-bit long, so the test against max sees the true
    // number.
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c)) return false;
    long x = strtol(s.c_str(), nullptr, 16);
    if (x > max) return false;
    v = int(x);
    return true;
}

bool decval(const std::string &s, long long max, long long &v) {
    // Twelve digits always fit a long long, so strtoll cannot overflow. Signs fail the digit test,
    // so no negative number gets through.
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
    // An empty text gives an empty list, which passes only where lo is 0, as for device_codes. The
    // caller's list is replaced only once every word and the count are accepted.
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
    // Lower case here makes ON and on the same; the words that callers compare with must therefore
    // be written in lower case.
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
    // The largest limit used, 10000000 microseconds, becomes 10000000000 ns, which needs the long
    // long.
    ns = n * 1000;
    return true;
}

// A file name; a relative one is taken from the scenario file's folder.
bool path(const std::string &v, const scenario &s, std::string &out) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    // A newline means that the key was given more than once or continued on another line, which
    // cannot be one file name. Spaces inside a name are kept; only those around it are cut.
    if (a == std::string::npos || v.find('\n') != std::string::npos) return false;
    std::string p = v.substr(a, b - a + 1);
    out = p[0] == '/' ? p : folderof(s.file) + "/" + p;
    return true;
}

// One row of the key table: take checks the value text and stores it in the scenario, and want
// completes the message when take returns false.
struct key {
    const char *name;
    const char *want;  // what a good value looks like
    std::function<bool(const std::string &, scenario &)> take;
};

// Built at the first call and shared afterwards. Names must be in lower case, because collect
// lowers the names from the file before they are compared.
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
                 // For D2=0 S6=1, the first word sets bit 2 of datalow (4) and the second bit 6 of
                 // stathigh (64). The line's bit is cleared in both masks first, so that no line
                 // ends up stuck both ways.
                 int &low = c == 'D' ? w.datalow : w.statlow, &high = c == 'D' ? w.datahigh : w.stathigh;
                 low &= ~(1 << n);
                 high &= ~(1 << n);
                 (x[3] == '1' ? high : low) |= 1 << n;
             }
             s.box.faults = w;
             return true;
         }},
        {"chip", "at89c2051 or none",
         [](const std::string &v, scenario &s) { return choice(v, "at89c2051", "none", s.haschip); }},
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
        {"stuck", "ADDR:VALUE pairs in hex, addresses up to 7FF",
         [](const std::string &v, scenario &s) {
             // Cells that no pair names stay at -1, which no byte value can equal. The pair 10:FF
             // sets cells[16] to 255.
             std::vector<int> cells(flashsize, -1);  // a later pair for one address wins
             for (auto &w : words(v)) {
                 size_t c = w.find(':');
                 int a, b;
                 if (c == std::string::npos || !hexval(w.substr(0, c), 0x7FF, a) ||
                     !hexval(w.substr(c + 1), 0xFF, b))
                     return false;
                 cells[a] = b;
             }
             s.chip.stuck = cells;
             return true;
         }},
        {"keys", "a keyboard poll number, 0 for never",
         [](const std::string &v, scenario &s) {
             // Naming this key at all takes the keyboard away from the terminal. With 0 the
             // machine still counts polls but never finds a key due.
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
             // A negative value makes machine::random use its generator; 0 or 1 becomes the fixed
             // result, capped at range - 1, so 1 with a range of 1 gives 0.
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
        {"trace", "a file name", [](const std::string &v, scenario &s) { return path(v, s, s.trace); }},
        {"stats", "a file name", [](const std::string &v, scenario &s) { return path(v, s, s.stats); }},
    };
    return k;
}

struct seen {
    std::vector<std::pair<std::string, std::string>> names;  // section, name in file order
};

// inih calls this for each key it reads and again for each continuation line, so a repeated name
// is kept once, at its first place. Returning 1 lets the parse go on; 0 would count as an error.
int collect(void *user, const char *section, const char *name, const char *) {
    auto *s = static_cast<seen *>(user);
    std::string n = name;
    for (char &c : n) c = (char)tolower((unsigned char)c);
    std::pair<std::string, std::string> e{section, n};
    for (auto &x : s->names)
        if (x == e) return 1;
    s->names.push_back(e);
    return 1;
}

std::string oneline(std::string v) {
    for (char &c : v)
        if (c == '\n') c = ' ';
    return v;
}

}  // namespace

// An empty variable counts as unset. With HOME=/home/u and no XDG_STATE_HOME the result is
// /home/u/.local/state/kelvor/sim-chip.bin. The folders are not made here.
std::string defaultimage() {
    const char *x = getenv("XDG_STATE_HOME");
    std::string base;
    if (x && *x) {
        base = x;
    } else {
        const char *h = getenv("HOME");
        base = std::string(h && *h ? h : ".") + "/.local/state";
    }
    return base + "/kelvor/sim-chip.bin";
}

bool readscenario(const std::string &file, scenario &s, std::string &err) {
    s = scenario{};
    // Set before any key is taken, because path() resolves relative names against the folder of
    // s.file. The default image likewise goes in first, so that an image key replaces it.
    s.file = file;
    s.image = defaultimage();
    std::string head = "kelvor-sim: " + file + ": ";
    // Opened only to learn from errno why a file cannot be read; ParseError gives no such reason,
    // just a negative number, or the line of the first syntax error.
    FILE *f = fopen(file.c_str(), "r");
    if (!f) {
        err = head + "cannot read the scenario: " + strerror(errno);
        return false;
    }
    fclose(f);
    INIReader r(file);
    if (r.ParseError() < 0) {
        err = head + "cannot read the scenario";
        return false;
    }
    if (r.ParseError() > 0) {
        err = head + "line " + std::to_string(r.ParseError()) + ": syntax error";
        return false;
    }
    seen names;
    if (ini_parse(file.c_str(), collect, &names) < 0) {
        err = head + "cannot read the scenario";
        return false;
    }
    const auto &ks = keys();
    for (auto &[section, name] : names.names) {
        // Stays null for a key inside any section, even one whose name is in the table, so only
        // top-level keys are accepted.
        const key *k = nullptr;
        for (auto &x : ks)
            if (section.empty() && name == x.name) k = &x;
        if (!k) {
            err = head + "unknown key '" + name + "'" + (section.empty() ? "" : " in section [" + section + "]");
            return false;
        }
        // INIReader joins the values of a repeated key with newlines. Two stuck lines, 10:FF and
        // 11:00, thus arrive as one text that words() splits into two pairs, while a key that
        // wants a single word refuses the joined text.
        std::string v = r.Get("", name, "");
        if (!k->take(v, s)) {
            err = head + "bad value for key '" + name + "': '" + oneline(v) + "' (expected " + k->want + ")";
            return false;
        }
    }
    return true;
}

}  // namespace sim
