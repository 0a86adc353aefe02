// SPDX-License-Identifier: GPL-2.0-or-later
// The platform of kelvor-sim: the services of a PC, given by the emulated
// machine that the scenario in KELVOR_SIM describes (or the default one).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
std::vector<std::pair<std::string, const char *>> own;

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
    const char *f = getenv("KELVOR_SIM");
    if (f && *f) {
        if (!emu::readscenario(f, s, err)) {
            fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
            exit(exfatal);
        }
    } else {
        s.image = emu::defaultimage();
    }
    // A trace asked for as kelvor takes it; the scenario's own key wins.
    const char *t = getenv("KELVOR_TRACE");
    if (t && *t) {
        if (s.trace.empty())
            s.trace = t;
        else
            fprintf(stderr, "kelvor-sim: KELVOR_TRACE=%s is not used: the scenario's trace key names the trace\n", t);
    }
    auto mine = [](const std::string &name, const char *what) {
        if (!name.empty()) own.emplace_back(name, what);
    };
    mine(s.file, "the scenario");
    mine(s.image, "the chip's image");
    for (const std::string &c : s.chips) mine(c, "a chip's image");
    mine(s.trace, "the trace");
    mine(s.stats, "the statistics");
    mine(s.vcd, "the waveforms");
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
    *what = own[k].second;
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
