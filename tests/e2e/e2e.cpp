// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the built executables on case files (cases/*.case),
// on kelvor-sim (E2E/...) and on kelvor under the test bed (Bed/...). The
// case format, the parts and KELVOR_E2E_DUMP are described in
// docs/developing.md, "End-to-end cases"; a new section word goes there too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Step {
    std::string kind, name, body;
    std::vector<std::string> words;  // of the section line
};

struct Spec {
    std::vector<Step> setup;
    std::vector<std::string> args;
    std::string bin = "kelvor-sim";
    std::string user;  // empty: the test's own
    std::string group; // the user's one group, "" none
    std::string fsize; // the run's file size limit in bytes (prlimit), "" none
    std::vector<std::string> bed;  // ppdevbed's options
    bool bedonly = false;          // the run needs the bed
    std::vector<std::string> usb;  // usbbed's options
    bool usbonly = false;          // the run needs the USB bed
    std::string in, out, err;
    bool haveerr = false;
    bool cut = false;  // stdout ends without the body's last line feed
    bool byport = false;  // a gang's: stdout and stderr compared box by box
    int status = 0;
    std::vector<Step> expect;
};

struct part {
    size_t params = 0;
    std::string body;
};

using partmap = std::map<std::string, part>;

// Hex digits to bytes, blanks between them allowed; false on a stray
// character or an odd digit.
bool unhex(const std::string &s, std::string &o) {
    int half = -1;
    for (char c : s) {
        if (c == ' ' || c == '\t') continue;
        if (!isxdigit((unsigned char)c)) return false;
        int v = isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10);
        if (half < 0) {
            half = v;
        } else {
            o += char(half * 16 + v);
            half = -1;
        }
    }
    return half < 0;
}

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    std::string cur;
    bool in = false;
    char q = 0;
    for (char c : s) {
        if (q) {
            if (c == q) {
                q = 0;
            } else {
                cur += c;
            }
        } else if (c == '\'' || c == '"') {
            q = c;
            in = true;
        } else if (c == ' ') {
            if (in) w.push_back(cur);
            cur.clear();
            in = false;
        } else {
            cur += c;
            in = true;
        }
    }
    if (in) w.push_back(cur);
    return w;
}

// Takes the parts and the comments out of a case or part file: the parts go
// into parts, the rest of the text (its sections) is returned.
std::string takeparts(const std::string &text, partmap &parts, std::vector<std::string> &errs) {
    std::string rest, *to = nullptr;  // the comment lines before the first section go too
    std::vector<std::string> mine;    // the parts of this text, not those the map held before
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) {
        if (line.rfind("--- ", 0) == 0) {
            std::vector<std::string> w = words(line.substr(4));
            std::string k = w.empty() ? "" : w[0];
            if (k == "part" || k == "#") {
                to = nullptr;
                if (k == "part" && w.size() < 2) {
                    errs.push_back("a part without a name: " + line);
                } else if (k == "part" && !parts.emplace(w[1], part{w.size() - 2, ""}).second) {
                    errs.push_back("part " + w[1] + " given twice");
                } else if (k == "part") {
                    to = &parts[w[1]].body;
                    mine.push_back(w[1]);
                }
                continue;
            }
            to = &rest;
        }
        if (to) *to += line + "\n";
    }
    for (auto &n : mine) {
        // A part is its body without the last line feed.
        std::string &b = parts[n].body;
        if (!b.empty() && b.back() == '\n') b.pop_back();
    }
    return rest;
}

// Replaces every {{NAME ARGS...}} in text by what the part stands for.
std::string expand(const std::string &text, const partmap &parts, std::vector<std::string> &errs, int depth = 0) {
    if (depth > 20) {
        errs.push_back("parts used within themselves");
        return "";
    }
    std::string o;
    size_t at = 0;
    for (size_t b; (b = text.find("{{", at)) != std::string::npos;) {
        size_t e = text.find("}}", b);
        if (e == std::string::npos || text.find('\n', b) < e) {
            errs.push_back("{{ without }} on its line");
            break;
        }
        o += text.substr(at, b - at);
        at = e + 2;
        std::vector<std::string> w = words(text.substr(b + 2, e - b - 2));
        auto p = w.empty() ? parts.end() : parts.find(w[0]);
        if (p == parts.end()) {
            errs.push_back("no part " + text.substr(b, e + 2 - b));
            continue;
        }
        if (w.size() - 1 != p->second.params) {
            errs.push_back(text.substr(b, e + 2 - b) + ": part " + w[0] + " takes " +
                           std::to_string(p->second.params) + " arguments");
            continue;
        }
        std::string t = p->second.body;
        for (size_t k = 0; k + 1 < t.size(); k++) {
            if (t[k] == '$' && t[k + 1] >= '1' && t[k + 1] <= '9') {
                size_t n = size_t(t[k + 1] - '0');
                std::string arg = n < w.size() ? w[n] : "";
                t.replace(k, 2, arg);
                k += arg.size() - 1;
            }
        }
        o += expand(t, parts, errs, depth + 1);
    }
    return o + text.substr(at);
}

bool number(const std::string &s, int base) {
    const char *digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    return !s.empty() && s.size() <= 8 && s.find_first_not_of(digits) == std::string::npos;
}

// The file of "--- fill NAME SIZE BYTES": SIZE bytes, BYTES over and over.
std::string fill(const std::vector<std::string> &w, std::vector<std::string> &errs) {
    std::string pat;
    if (w.size() != 4 || !number(w[2], 10) || !unhex(w[3], pat) || pat.empty()) {
        errs.push_back("expected NAME SIZE BYTES after " + w[0]);
        return "";
    }
    std::string o;
    for (size_t size = std::stoul(w[2]); o.size() < size;) o += pat.substr(0, size - o.size());
    return o;
}

// The file of a hex body: its bytes one after the other from address 0; a
// line "ADDR: ..." puts its bytes from hex address ADDR on. With SIZE BYTES
// on the section line the file is first that fill, and the bytes go over it;
// without, it holds just the bytes, no gaps.
std::string image(const std::vector<std::string> &w, const std::string &body, std::vector<std::string> &errs) {
    bool sized = w.size() > 2;
    std::string o = sized ? fill(w, errs) : "";
    std::istringstream is(body);
    size_t at = 0;
    for (std::string line; std::getline(is, line);) {
        std::string bytes;
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            if (!number(line.substr(0, colon), 16)) {
                errs.push_back("bad address in: " + line);
                return o;
            }
            at = std::stoul(line.substr(0, colon), nullptr, 16);
            line = line.substr(colon + 1);
        }
        if (!unhex(line, bytes)) {
            errs.push_back("not hex bytes: " + line);
            return o;
        }
        for (char c : bytes) {
            if (at < o.size()) {
                o[at] = c;
            } else if (at == o.size() && !sized) {
                o += c;
            } else {
                errs.push_back(sized ? "bytes beyond the file's size" : "a gap in a hex file without SIZE BYTES");
                return o;
            }
            at++;
        }
    }
    if (!sized && o.size() >= 16 && o.find_first_not_of(o[0]) == std::string::npos)
        errs.push_back("a hex body of one byte over and over: write it as a fill");
    return o;
}

// The rest of a section line after its keyword, as it stands.
std::string command(const std::string &line, const std::string &k) {
    size_t at = line.find(k, 4) + k.size();
    return at < line.size() ? line.substr(at + 1) : "";
}

std::vector<Spec> parse(const std::string &text, std::vector<Step> &common, std::vector<std::string> &errs,
                        bool &root) {
    std::vector<Spec> runs;
    std::vector<Step> pending;
    std::string *body = nullptr;
    std::istringstream is(text);
    std::string line;
    Step *sbody = nullptr;
    while (std::getline(is, line)) {
        if (line.rfind("--- ", 0) == 0) {
            body = nullptr;
            sbody = nullptr;
            std::vector<std::string> w = words(line.substr(4));
            std::string k = w.empty() ? "" : w[0];
            std::string name = w.size() > 1 ? w[1] : "";
            Spec *r = runs.empty() ? nullptr : &runs.back();
            if (k == "run") {
                runs.emplace_back();
                runs.back().setup = pending;
                pending.clear();
                runs.back().args.assign(w.begin() + 1, w.end());
            } else if (k == "scenario" || k == "file" || k == "hex" || k == "env" || k == "fill") {
                std::vector<Step> &dst = runs.empty() ? common : pending;
                dst.push_back({k, name, "", w});
                if (k == "fill") dst.back().body = fill(w, errs);
                if (k == "hex" || k == "file" || k == "scenario") sbody = &dst.back();
                if (k == "scenario") dst.back().name = "scenario.ini";
            } else if (k == "sh") {
                (runs.empty() ? common : pending).push_back({k, command(line, k), "", w});
            } else if (k == "root") {
                root = true;
            } else if (r && k == "user") {
                r->user = name;
                r->group = w.size() > 2 ? w[2] : "";
                root = true;
            } else if (k == "simonly" || k == "timedwaits") {
                if (w.size() < 2) errs.push_back("--- " + k + " without a reason");
                common.push_back({k, "", "", w});
            } else if (r && k == "limit" && w.size() == 3 && w[1] == "fsize" && number(w[2], 10)) {
                r->fsize = w[2];
            } else if (r && k == "bed") {
                r->bed.assign(w.begin() + 1, w.end());
                r->bedonly = true;
            } else if (r && k == "usbbed") {
                r->usb.assign(w.begin() + 1, w.end());
                r->usbonly = true;
            } else if (r && k == "check") {
                r->expect.push_back({k, command(line, k), "", w});
                sbody = &r->expect.back();
            } else if (r && k == "bin") {
                r->bin = name;
            } else if (r && k == "stdin") {
                body = &r->in;
            } else if (r && k == "stdout") {
                body = &r->out;
                r->cut = name == "cut";
                r->byport = name == "byport";
            } else if (r && k == "stderr") {
                body = &r->err;
                r->haveerr = true;
            } else if (r && k == "status") {
                r->status = std::stoi(name);
            } else if (r && (k == "expect" || k == "expecthex" || k == "absent" || k == "expectfill")) {
                r->expect.push_back({k, name, "", w});
                if (k == "expectfill") r->expect.back().body = fill(w, errs);
                if (k == "expect" || k == "expecthex") sbody = &r->expect.back();
            } else {
                errs.push_back("bad section line: " + line);
            }
            continue;
        }
        if (body) *body += line + "\n";
        if (sbody) sbody->body += line + "\n";
    }
    // Hex bodies become the bytes they stand for.
    auto bytes = [&](Step &s) {
        if (s.kind == "hex" || s.kind == "expecthex") s.body = image(s.words, s.body, errs);
    };
    for (auto &s : common) bytes(s);
    for (auto &r : runs) {
        if (r.cut && !r.out.empty()) r.out.pop_back();
        for (auto &s : r.setup) bytes(s);
        for (auto &s : r.expect) bytes(s);
    }
    return runs;
}

// The names of the files of the cases folder that end in ext, without it, in
// order.
std::vector<std::string> named(const std::string &ext) {
    std::vector<std::string> v;
    if (DIR *dp = opendir(KELVOR_CASES)) {
        while (dirent *e = readdir(dp)) {
            std::string n = e->d_name;
            if (n.size() > ext.size() && n.substr(n.size() - ext.size()) == ext)
                v.push_back(n.substr(0, n.size() - ext.size()));
        }
        closedir(dp);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// The parts every case may use.
const partmap &shared(std::vector<std::string> &errs) {
    static partmap parts;
    static std::vector<std::string> perrs;
    static bool read = false;
    if (!read) {
        read = true;
        for (auto &f : named(".part")) takeparts(slurp(std::string(KELVOR_CASES) + "/" + f + ".part"), parts, perrs);
    }
    errs.insert(errs.end(), perrs.begin(), perrs.end());
    return parts;
}

// A case file as its runs: its parts and the shared ones used, its hex as bytes.
std::vector<Spec> readcase(const std::string &text, const partmap &common, std::vector<Step> &setup,
                           std::vector<std::string> &errs, bool &root) {
    partmap own;
    std::string rest = takeparts(text, own, errs);
    partmap all = common;
    for (auto &p : own) {
        if (!all.insert(p).second) errs.push_back("part " + p.first + " is a shared part already");
    }
    return parse(expand(rest, all, errs), setup, errs, root);
}

// Replaces the build date and time in a run's output by @DATE@ and @TIME@,
// after checking their form.
std::string normalize(std::string s) {
    std::smatch m;
    static const std::regex ban("Programmer v2\\.20 \\[([A-Z][a-z]{2} [ 123][0-9] [0-9]{4})\\]");
    if (std::regex_search(s, m, ban)) {
        std::string date = m[1];
        for (size_t p; (p = s.find(date)) != std::string::npos;) s.replace(p, date.size(), "@DATE@");
    }
    static const std::regex rev("Last revision: @DATE@ ([0-2][0-9]:[0-5][0-9]:[0-5][0-9])\\.");
    if (std::regex_search(s, m, rev)) s.replace(m.position(1), m.length(1), "@TIME@");
    return s;
}

// A gang's text box by box: its own lines first, then the lines of each
// box (that start with its port and ": ") in the order they came, the
// boxes by their ports' names. The boxes work side by side, so how their
// lines interleave is the machine's; the order of each box's is exact.
std::string byport(const std::string &s) {
    static const std::regex tag("^(LPT[1-4]|ftdi[^ ]*): ");
    std::vector<std::string> own;
    std::map<std::string, std::vector<std::string>> boxes;
    std::istringstream is(s);
    std::smatch m;
    for (std::string line; std::getline(is, line);) {
        if (std::regex_search(line, m, tag))
            boxes[m[1]].push_back(line);
        else
            own.push_back(line);
    }
    std::string o;
    for (auto &l : own) o += l + "\n";
    for (auto &b : boxes)
        for (auto &l : b.second) o += l + "\n";
    return o;
}

// A chip wait's passes that found the same signature in a row, as one: on
// the bed a wait that a timed event ends (a chip put in) takes as many
// passes as the real clock gives it.
std::string onepass(const std::string &s) {
    static const std::regex again("(\rLooking for chip \\.\\.\\. not found \\([0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}\\)\\. "
                                  "Please, insert 89C2051 \\.\\.\\. )\\1+");
    return std::regex_replace(s, again, "$1");
}

// A shell command in the run's folder, with the runs' environment.
result shell(const std::string &cmd, const std::string &dir, const std::vector<std::string> &env) {
    return spawn("/bin/sh", {"-c", cmd}, env, dir);
}

// Sets NAME=VALUE in env, in place of an earlier value of NAME.
void putvar(std::vector<std::string> &env, const std::string &var) {
    std::string name = var.substr(0, var.find('=') + 1);
    std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
    env.push_back(var);
}

void apply(const Step &s, const std::string &dir, std::vector<std::string> &env) {
    if (s.kind == "simonly" || s.kind == "timedwaits") return;
    if (s.kind == "env") {
        putvar(env, s.name);
        return;
    }
    if (s.kind == "sh") {
        result r = shell(s.name, dir, env);
        EXPECT_EQ(r.status, 0) << "set-up command failed: " << s.name << "\n" << r.out << r.err;
        return;
    }
    spit(dir + "/" + s.name, s.body);
    if (s.kind == "scenario") putvar(env, "KELVOR_SIM=" + dir + "/scenario.ini");
}

std::string hexof(const std::string &b) {
    std::string o;
    char t[4];
    for (size_t k = 0; k < b.size(); k++) {
        snprintf(t, sizeof t, "%02X", (unsigned char)b[k]);
        o += t;
        if (k % 32 == 31) o += "\n";
    }
    return o + "\n";
}

std::string dumpsteps(const std::vector<Step> &v) {
    std::string o;
    for (auto &s : v) {
        if (s.kind == "env" || s.kind == "sh") o += s.kind + " " + s.name + "\n";
        else if (s.kind == "simonly" || s.kind == "timedwaits") o += s.kind + "\n";
        else o += (s.kind == "scenario" ? "scenario " : "data ") + s.name + "\n" + hexof(s.body);
    }
    return o;
}

std::string dump(const std::vector<Step> &common, const std::vector<Spec> &runs, bool root) {
    std::string o = (root ? "root\n" : "") + dumpsteps(common);
    for (auto &r : runs) {
        o += dumpsteps(r.setup) + "run " + r.bin + (r.user.empty() ? "" : " as " + r.user);
        if (!r.fsize.empty()) o += " fsize " + r.fsize;
        if (!r.group.empty()) o += " in " + r.group;
        for (auto &a : r.args) o += " [" + a + "]";
        if (r.bedonly) o += "\nbed";
        for (auto &a : r.bed) o += " [" + a + "]";
        if (r.usbonly) o += "\nusbbed";
        for (auto &a : r.usb) o += " [" + a + "]";
        o += "\nstdin\n" + hexof(r.in) + "stdout\n" + hexof(r.out);
        if (r.haveerr) o += "stderr\n" + hexof(r.err);
        o += "status " + std::to_string(r.status) + "\n";
        for (auto &e : r.expect) o += (e.kind == "absent" ? "absent " : e.kind == "check" ? "check " : "expect ") + e.name + "\n" + (e.kind == "absent" ? "" : hexof(e.body));
    }
    return o;
}

// A case of one of the tables: on kelvor-sim, on kelvor under the bed, or
// on kelvor under the USB bed (the cases whose runs need it, and only
// there).
struct which {
    std::string name;
    bool bed = false;
    bool usb = false;
};

void PrintTo(const which &w, std::ostream *os) {
    *os << w.name << (w.usb ? " on the USB bed" : w.bed ? " on the bed" : "");
}

// A case as its runs, with its shared set-up; the mistakes of the file go
// into errs.
std::vector<Spec> load(const std::string &name, std::vector<Step> &common, std::vector<std::string> &errs,
                       bool &root) {
    return readcase(slurp(std::string(KELVOR_CASES) + "/" + name + ".case"), shared(errs), common, errs, root);
}

// The cases of each table: all but those that need the bed on kelvor-sim;
// all but those that are kelvor-sim's alone on the bed. A case that cannot
// be read goes to both, where it fails. A bed run takes seconds for each
// chip operation, so the bed's table starts with the cases that have the
// most (ctest runs them in this order the first time).
std::vector<which> table(bool bed, bool usb = false) {
    std::vector<std::pair<int, which>> v;
    for (auto &n : named(".case")) {
        std::vector<Step> common;
        std::vector<std::string> errs;
        bool root = false;
        std::vector<Spec> runs = load(n, common, errs, root);
        bool simonly = std::any_of(common.begin(), common.end(), [](const Step &s) { return s.kind == "simonly"; });
        bool bedonly = std::any_of(runs.begin(), runs.end(), [](const Spec &r) { return r.bedonly; });
        bool usbonly = std::any_of(runs.begin(), runs.end(), [](const Spec &r) { return r.usbonly; });
        if (errs.empty() && (usb ? !usbonly : usbonly || (bed ? simonly : bedonly))) continue;
        int ops = 0;
        for (auto &r : runs) {
            std::string word = r.args.empty() ? "" : r.args[0];
            ops += (int)std::count_if(word.begin(), word.end(), [](char c) { return strchr("rcwvRCWV", c); });
        }
        v.push_back({bed ? -ops : 0, {n, bed, usb}});
    }
    std::stable_sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.first < b.first; });
    std::vector<which> o;
    for (auto &x : v) o.push_back(x.second);
    return o;
}

// A stderr text without the lines on timing: the emulators' violation
// summaries ("NAME: N timing violation...") and kelvor's own count of
// pulses it measured too long, which on the bed are the transport's.
std::string untimed(const std::string &s) {
    static const std::regex line("((LPT[1-4]|ftdi[^ ]*): )?(kelvor-sim|ppdevbed): [0-9]+ timing violations? \\(.*\n|"
                                 "((LPT[1-4]|ftdi[^ ]*): )?kelvor: (chip [0-9]+: )?[0-9]+ byte programming pulses? (was|were) longer than the chip's .*\n");
    return std::regex_replace(s, line, "");
}

// The files a scenario has the emulator write its own records to (trace,
// stats, waveforms): figures of its clock, which on the bed is another.
std::vector<std::string> records(const std::string &scenario) {
    static const std::regex key("[ \t]*(trace|stats|vcd)[ \t]*=[ \t]*([^ \t;]+).*", std::regex::icase);
    std::vector<std::string> v;
    std::istringstream is(scenario);
    std::smatch m;
    for (std::string line; std::getline(is, line);) {
        if (std::regex_match(line, m, key)) v.push_back(m[2]);
    }
    return v;
}

// How a run starts: kelvor-sim, kelvor, or kelvor under the bed with the
// case's scenario; as another user through setpriv when the run says so.
std::vector<std::string> command(const Spec &r, bool bed, const std::string &scenario) {
    std::vector<std::string> c;
    bool onbed = bed && r.bin == "kelvor-sim" && !r.usbonly;
    if (onbed || r.usbonly) {
        c.push_back(r.usbonly ? USBBED_BIN : PPDEVBED_BIN);
        c.insert(c.end(), r.bed.begin(), r.bed.end());
        c.insert(c.end(), r.usb.begin(), r.usb.end());
        if (!scenario.empty()) c.push_back(scenario);
        c.push_back("--");
    }
    if (!r.user.empty()) {
        // On the bed a user without a group of the run's own has been given
        // the port: the group lp, which owns /dev/parportN.
        std::string group = r.group.empty() && onbed ? "lp" : r.group;
        passwd *pw = getpwnam(r.user.c_str());
        if (!pw) return {};
        c.insert(c.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                           "--regid=" + std::to_string(pw->pw_gid),
                           group.empty() ? "--clear-groups" : "--groups=" + group, "--"});
    }
    if (!r.fsize.empty()) c.insert(c.end(), {"/usr/bin/prlimit", "--fsize=" + r.fsize, "--"});
    c.push_back(onbed || r.usbonly || r.bin == "kelvor" ? KELVOR_BIN
                : r.bin == "kelvor-trace" ? KELVOR_TRACE_BIN
                                          : KELVOR_SIM_BIN);
    return c;
}

class Case : public testing::TestWithParam<which> {};

TEST_P(Case, Runs) {
    const std::string &name = GetParam().name;
    bool bed = GetParam().bed;
    bool usb = GetParam().usb;
    std::vector<Step> common;
    std::vector<std::string> errs;
    bool root = false;
    std::vector<Spec> runs = load(name, common, errs, root);
    for (auto &e : errs) ADD_FAILURE() << e;
    if (!errs.empty()) return;
    ASSERT_FALSE(runs.empty()) << "a case needs a run";
    if (const char *d = getenv("KELVOR_E2E_DUMP")) {
        // Each case once: from the table of kelvor-sim, or from the bed's
        // when it needs the bed.
        std::string path = std::string(d) + "/" + name;
        bool bedonly = std::any_of(runs.begin(), runs.end(), [](const Spec &r) { return r.bedonly; });
        if (!bed || bedonly) {
            EXPECT_TRUE(spit(path, dump(common, runs, root))) << "cannot write the dump " << path;
        }
        return;
    }
    if (root && geteuid() != 0) GTEST_SKIP() << "the case needs root";
    tmpdir tmp;
    const std::string &dir = tmp.path;
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir, "XDG_STATE_HOME=" + dir + "/state"};
    auto setup = [&](const std::vector<Step> &steps) {
        for (auto &s : steps) apply(s, dir, env);
    };
    setup(common);
    bool timed = std::any_of(common.begin(), common.end(), [](const Step &s) { return s.kind == "timedwaits"; });
    int k = 0;
    for (auto &r : runs) {
        k++;
        setup(r.setup);
        // The bed's scenario is the one kelvor-sim would read; its trace
        // and statistics are not compared there.
        std::string scenario;
        for (auto &e : env) {
            if (e.rfind("KELVOR_SIM=", 0) == 0) scenario = e.substr(11);
        }
        if (!scenario.empty() && scenario[0] != '/') scenario = dir + "/" + scenario;
        // The USB bed runs the box on the virtual clock, as kelvor-sim does:
        // its records and timing lines are compared as they are.
        bool timing = bed && !(usb && r.usbonly);
        std::vector<std::string> skip = timing ? records(slurp(scenario)) : std::vector<std::string>{};
        std::vector<std::string> c = command(r, bed, scenario);
        ASSERT_FALSE(c.empty()) << "no user " << r.user;
        std::vector<std::string> args(c.begin() + 1, c.end());
        args.insert(args.end(), r.args.begin(), r.args.end());
        result got = spawn(c[0], args, env, dir, r.in);
        SCOPED_TRACE("run " + std::to_string(k) + " of " + name + (bed ? " on the bed" : ""));
        if (r.byport) {
            EXPECT_EQ(byport(normalize(got.out)), r.out) << "stderr: " << got.err;
        } else if (bed && timed) {
            EXPECT_EQ(onepass(normalize(got.out)), onepass(r.out)) << "stderr: " << got.err;
        } else {
            EXPECT_EQ(normalize(got.out), r.out) << "stderr: " << got.err;
        }
        EXPECT_EQ(got.status, r.status);
        if (r.haveerr) {
            if (r.byport) {
                EXPECT_EQ(byport(timing ? untimed(got.err) : got.err), r.err);
            } else if (timing) {
                EXPECT_EQ(untimed(got.err), untimed(r.err));
            } else {
                EXPECT_EQ(got.err, r.err);
            }
        }
        for (auto &e : r.expect) {
            std::string p = dir + "/" + e.name;
            struct stat st;
            // A box's record in a gang carries its port: trace-LPT2.txt.
            static const std::regex tagged("-LPT[1-4](\\.[^./]*)?$");
            std::string untagged = std::regex_replace(e.name, tagged, "$1");
            if (std::find(skip.begin(), skip.end(), e.name) != skip.end() ||
                std::find(skip.begin(), skip.end(), untagged) != skip.end())
                continue;
            if (e.kind == "absent") {
                EXPECT_NE(stat(p.c_str(), &st), 0) << e.name << " exists";
                continue;
            }
            if (e.kind == "check") {
                // The programs (kelvor-trace) at hand by their names.
                std::vector<std::string> cenv = env;
                std::string bin = KELVOR_TRACE_BIN;
                putvar(cenv, "PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin");
                result shown = shell(e.name, dir, cenv);
                EXPECT_EQ(shown.out, e.body) << e.name;
                EXPECT_EQ(shown.status, 0) << e.name << ": " << shown.err;
                continue;
            }
            ASSERT_EQ(stat(p.c_str(), &st), 0) << e.name << " missing";
            EXPECT_EQ(slurp(p), e.body) << "content of " << e.name;
        }
    }
    if (HasFailure()) {
        tmp.keep = true;
        std::cout << "the runs' folder is kept: " << dir << "\n";
    }
}

std::string testname(const testing::TestParamInfo<which> &i) {
    std::string n = i.param.name;
    for (char &c : n) {
        if (!isalnum((unsigned char)c)) c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(E2E, Case, testing::ValuesIn(table(false)), testname);
INSTANTIATE_TEST_SUITE_P(Bed, Case, testing::ValuesIn(table(true)), testname);
INSTANTIATE_TEST_SUITE_P(Usb, Case, testing::ValuesIn(table(true, true)), testname);

// A row of the tables below: what it gives, or the first mistake it makes.
void row(const std::string &what, const std::string &got, const std::vector<std::string> &errs,
         const std::string &want, const std::string &err) {
    SCOPED_TRACE(what);
    if (err.empty()) {
        EXPECT_EQ(got, want);
        EXPECT_EQ(errs, std::vector<std::string>{});
    } else {
        ASSERT_FALSE(errs.empty());
        EXPECT_EQ(errs[0], err);
    }
}

// Hex bodies and fills as the bytes of files, and their mistakes.
TEST(Images, HexBodiesAndFills) {
    using v = std::vector<std::string>;
    struct {
        v words;
        std::string body, want, err;
    } rows[] = {
        {{"hex", "f"}, "0102\n 03 04\n", "\x01\x02\x03\x04", ""},
        {{"hex", "f"}, "0102\n0: 03\n", "\x03\x02", ""},
        {{"hex", "f", "4", "00"}, "2: AA\n", std::string("\0\0\xAA\0", 4), ""},
        {{"hex", "f", "5", "ABCD"}, "", "\xAB\xCD\xAB\xCD\xAB", ""},
        {{"hex", "f"}, "2: 01\n", "", "a gap in a hex file without SIZE BYTES"},
        {{"hex", "f", "2", "00"}, "1: 0102\n", "", "bytes beyond the file's size"},
        {{"hex", "f"}, "x: 01\n", "", "bad address in: x: 01"},
        {{"hex", "f"}, "012\n", "", "not hex bytes: 012"},
        {{"hex", "f"}, "FFFFFFFFFFFFFFFF\nFFFFFFFFFFFFFFFF\n", "", "a hex body of one byte over and over: write it as a fill"},
        {{"hex", "f", "2"}, "", "", "expected NAME SIZE BYTES after hex"},
        {{"hex", "f", "two", "FF"}, "", "", "expected NAME SIZE BYTES after hex"},
    };
    for (auto &w : rows) {
        std::vector<std::string> errs;
        std::string got = image(w.words, w.body, errs);
        row(w.body, got, errs, w.want, w.err);
    }
}

// The parts: arguments, uses inside a line and inside parts, and the
// mistakes a case can make with them.
TEST(Parts, Expansion) {
    std::vector<std::string> perrs;
    partmap parts;
    takeparts("comment\n--- part a X Y\n<$2$1>\n--- # note\nignored\n--- part b\n{{a 1 2}}{{a 'x y' z}}\n\n"
              "--- part c\n{{c}}\n",
              parts, perrs);
    EXPECT_TRUE(perrs.empty());
    struct {
        std::string text, want, err;
    } rows[] = {
        {"s {{a p q}} t\n", "s <qp> t\n", ""},
        {"{{b}}\n--- run\n", "<21><zx y>\n\n--- run\n", ""},
        {"{{a p}}\n", "\n", "{{a p}}: part a takes 2 arguments"},
        {"{{d}}x\n", "x\n", "no part {{d}}"},
        {"{{a p\nq}}\n", "", "{{ without }} on its line"},
        {"{{c}}\n", "", "parts used within themselves"},
    };
    for (auto &w : rows) {
        std::vector<std::string> errs;
        std::string got = expand(w.text, parts, errs);
        row(w.text, got, errs, w.want, w.err);
    }
    std::vector<std::string> errs;
    takeparts("--- part a\nagain\n--- part\n", parts, errs);
    EXPECT_EQ(errs, (std::vector<std::string>{"part a given twice", "a part without a name: --- part"}));
}

}  // namespace

namespace {

// kelvor picks the help layout at random, anew on every run: both appear.
TEST(Help, BothLayoutsAppearAcrossRuns) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C"};
    bool list = false, diagram = false;
    for (int k = 0; k < 200 && !(list && diagram); k++) {
        result r = spawn(KELVOR_BIN, {}, env);
        ASSERT_EQ(r.status, 0);
        bool l = r.out.find("where: <command>....R/W/C/V") != std::string::npos;
        bool g = r.out.find(" R/W/C/V (and combinations)  ") != std::string::npos;
        EXPECT_NE(l, g) << r.out;
        list |= l;
        diagram |= g;
    }
    EXPECT_TRUE(list);
    EXPECT_TRUE(diagram);
}

}  // namespace

namespace {

// The program's texts are code page 437: raw on a CP437 console, UTF-8 on
// any other; a file name inside a message is written as it came.
TEST(Console, CodePage437Locale) {
    tmpdir tmp;
    const std::string &dir = tmp.path;
    // localedef warns (status 1) about categories POSIX leaves out; the
    // character set is what counts.
    std::string mk = "localedef -f IBM437 -i POSIX " + dir + "/xx.IBM437 >/dev/null 2>&1";
    struct stat st;
    ASSERT_TRUE(system(mk.c_str()) <= 256 && stat((dir + "/xx.IBM437/LC_CTYPE").c_str(), &st) == 0)
        << "no CP437 locale can be made here: the package locales (scripts/deps --tests) has its character map";
    tmp.put("s.ini", "clock = virtual\nimage = chip.bin\n");
    std::string name = "D\xc3\xbcmp.bin";  // a UTF-8 name, bytes C3 BC
    std::vector<std::string> cp437{"PATH=/usr/bin:/bin", "LC_ALL=xx.IBM437", "LOCPATH=" + dir,
                                   "KELVOR_SIM=" + dir + "/s.ini"};
    std::vector<std::string> utf8{"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + dir + "/s.ini"};
    result raw = spawn(KELVOR_SIM_BIN, {"v", name}, cp437, dir);
    result conv = spawn(KELVOR_SIM_BIN, {"v", name}, utf8, dir);
    EXPECT_EQ(raw.out.substr(0, 3), "\376 A");
    EXPECT_EQ(conv.out.substr(0, 5), "\u25a0 A");
    std::string tail = "Loading file '" + name + "' ... ";
    EXPECT_NE(raw.out.find(tail + "\257CrshMsg\257 Cannot open file.\n\n\n\376 Terminated.\n\n"), std::string::npos)
        << raw.out;
    EXPECT_NE(conv.out.find(tail + "\u00bbCrshMsg\u00bb Cannot open file.\n\n\n\u25a0 Terminated.\n\n"),
              std::string::npos)
        << conv.out;
    EXPECT_EQ(raw.status, 15);
}

}  // namespace
