// SPDX-License-Identifier: GPL-2.0-or-later
// The platform of kelvor-sim: the services of a PC, given by the emulated
// machine that the scenario in KELVOR_SIM describes (or the default one).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <unistd.h>

#include "common/common.h"
#include "link.h"
#include "platform.h"
#include "sim/machine.h"

namespace {

sim::machine pc;  // the emulated PC of this run

// The machine's own files, with what each is (pfile).
std::vector<std::pair<std::string, std::string>> own;

void mine(const std::string &name, const std::string &what) {
    if (name.empty()) return;
    for (auto &o : own)
        if (o.first == name) return;
    own.emplace_back(name, what);
}

// The files of a scenario's one box: the scenario, the chips' images, the
// records; what each is with the box's tag after it ("the trace of LPT2"),
// or without for tag "".
void filesof(const emu::scenario &s, const std::string &tag) {
    std::string of = tag.empty() ? "" : " of " + tag;
    mine(s.file, "the scenario");
    mine(s.image, "the chip's image" + of);
    for (const std::string &c : s.chips) mine(c, "a chip's image" + of);
    mine(s.trace, "the trace" + of);
    mine(s.stats, "the statistics" + of);
    mine(s.vcd, "the waveforms" + of);
}

// The LPT number of a gang's box tag, "LPT1" to "LPT4"; 0 for another.
int taglpt(const char *tag) {
    return strlen(tag) == 4 && !strncmp(tag, "LPT", 3) && tag[3] >= '1' && tag[3] <= '4' ? tag[3] - '0' : 0;
}

// A record's name in a gang: with the box's tag in it. False when it does
// not fit.
bool tagged(std::string &path, const char *tag) {
    if (path.empty()) return true;
    std::vector<char> b(path.size() + strlen(tag) + 2);
    if (!boxfile(path.c_str(), tag, b.data(), b.size())) return false;
    path = b.data();
    return true;
}

// The scenario as the box on LPT n runs it in a gang, tagged tag: its view,
// whose records named at top level, and the trace of KELVOR_TRACE (trace)
// where the box has none of its own, have the tag in their names; a
// section's own records keep theirs. False, with the record whose name
// does not fit in what, when one does not.
bool gangview(const emu::scenario &s, int n, const char *tag, const char *trace, emu::scenario &v, const char *&what) {
    v = emu::boxview(s, n);
    // A port without a box records under the top level's names too.
    bool top = n == s.boxlpt || v.boxlpt == 0, kelvor = v.trace.empty() && trace && *trace;
    if (kelvor) v.trace = trace;
    for (auto [r, w, name] : {std::tuple{&v.trace, "trace", top || kelvor}, {&v.stats, "statistics", top},
                              {&v.vcd, "waveforms", top}})
        if (name && !tagged(*r, tag)) {
            what = w;
            return false;
        }
    return true;
}

// The end of the run, at exit or on a fatal signal: the machine's files
// written. A file that could not be written makes a run that ends by exit
// end with status 15; one that a signal ends still ends by it.
void atend() {
    if (!pc.finish()) endbad();
}

// A call into the machine ends whole: a fatal signal that comes meanwhile
// ends the run once it is over, with the chip in a state to write back.
struct inside {
    inside() { endhold(); }
    ~inside() { endgo(); }
    inside(const inside &) = delete;
    inside &operator=(const inside &) = delete;
};

}  // namespace

void pinit(int, char **) {
    // Before the scenario, the image or a record is opened.
    if (const char *step = stdopen(realstd)) {
        fprintf(stderr, "kelvor-sim: cannot %s: %s\n", step, strerror(errno));
        exit(15);
    }
    emu::scenario s;
    std::string err;
    if (!emu::scenarioof(getenv("KELVOR_SIM"), s, err)) {
        fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
        exit(exfatal);
    }
    const char *t = getenv("KELVOR_TRACE"), *g = getenv(gangport);
    bool ganged = false;  // the scenario's signal goes to the gang's run
    if (g && *g) {
        // One box of a gang: the machine is the scenario as that box sees it.
        // A port that holds no box is a port without one, as on a PC: the
        // box's search finds none there.
        int n = taglpt(g);
        if (!n) {
            fprintf(stderr, "kelvor-sim: %s=%s names no parallel port (LPT1 to LPT4)\n", gangport, g);
            exit(exfatal);
        }
        emu::scenario v;
        const char *what = "";
        if (!gangview(s, n, g, t, v, what)) {
            fprintf(stderr, "kelvor-sim: the name of the %s of %s is too long\n", what, g);
            exit(exfatal);
        }
        // The run that owns the console has said so for the top level's box.
        if (t && *t && n != s.boxlpt && !emu::boxview(s, n).trace.empty())
            fprintf(stderr, "kelvor-sim: KELVOR_TRACE=%s is not used for %s: its section's trace key names the trace\n",
                    t, g);
        // The scenario's signal goes to the gang's run, which hands it to
        // every box, at the end of the top level's box's port access: the
        // other boxes do not send it.
        if (n != s.boxlpt) v.sig = 0;
        ganged = v.sig != 0;
        s = v;
        filesof(s, "");
    } else {
        // The run that owns the console in a gang: the files of every box
        // as its own run names them, which the log must not be.
        std::vector<std::pair<std::string, emu::scenario>> gang;
        for (int n : s.boxes.empty() ? std::vector<int>{} : emu::boxports(s)) {
            std::string tag = "LPT" + std::to_string(n);
            emu::scenario v;
            const char *what;
            if (gangview(s, n, tag.c_str(), t, v, what)) gang.emplace_back(tag, v);
        }
        // A trace asked for as kelvor takes it; the scenario's own key wins.
        if (t && *t) {
            if (s.trace.empty())
                s.trace = t;
            else
                fprintf(stderr,
                        "kelvor-sim: KELVOR_TRACE=%s is not used: the scenario's trace key names the trace\n", t);
        }
        filesof(s, "");
        for (auto &[tag, v] : gang) filesof(v, tag);
    }
    if (ganged) pc.send = [](int sig) { kill(getppid(), sig); };
    endhook(atend);
    bool ok;
    {
        inside i;
        ok = pc.prepare(s, err);
    }
    if (!ok) {
        fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
        exit(exfatal);
    }
    coninit();
}

// The chips' images are taken, and the records made, as the run goes on
// to the ports: a run that ends before (the help, the version, a command
// line refused) makes nothing, and another run may hold the chips
// meanwhile. A chip that is not wired to the port is not taken.
void pready() {
    std::string err;
    bool ok;
    {
        inside i;
        ok = pc.take(err, pc.wired());
    }
    if (!ok) {
        fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
        exit(exfatal);
    }
}

// The emulated PC makes its records at pready alone.
void pnoports() {}

void pexit(int status) { exit(status); }

void delay(int ms) {
    inside i;
    pc.delay(ms);
}
long long clockns() { return pc.now(); }

int kbhit() {
    inside i;
    return pc.kbhit();
}
void kbpace() {
    inside i;
    pc.kbpace();
}
void kbstart() { pc.kbstart(); }
void kbend() { tkbend(); }
int getch() {
    inside i;
    return pc.getch();
}
void clreol() { tclreol(); }

char *halloc(int n) { return pc.halloc(n); }
void hfree(char *p) { free(p); }

int random(int n) { return pc.random(n); }

int lptword(int k) { return pc.lptword(k); }
const char *noporthint() { return "the scenario's key ports lists no port"; }

const char *pfile(int k, const char **what) {
    if (k < 0 || k >= (int)own.size()) return nullptr;
    *what = own[k].second.c_str();
    return own[k].first.c_str();
}

namespace {

// The link to the box through one of the emulated PC's ports: each access
// goes to the machine at once, at the port's register address. The
// emulated port always answers.
struct simport final : boxlink {
    int base = 0;
    char tag[8] = "", full[48] = "";
    void put(int reg, int v) override {
        inside i;
        pc.out(base + reg, v);
    }
    int get() override {
        inside i;
        return pc.in(base + pstatus);
    }
    bool lost() override { return false; }
    const char *port() const override { return tag; }
    const char *name() const override { return full; }
};

simport ports[4];

}  // namespace

boxlink *lptlink(int k) {
    int base = pc.lptword(k);
    if (!base) return nullptr;
    simport &p = ports[k];
    p.base = base;
    snprintf(p.tag, sizeof p.tag, "LPT%d", k + 1);
    snprintf(p.full, sizeof p.full, "LPT%d (emulated, %X)", k + 1, base);
    return &p;
}

// The emulated PC has its parallel ports alone.
const linkkind linkkinds[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
const int nlinkkinds = 0;
