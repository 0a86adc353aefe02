// The platform of kelvor-sim: the services of a PC, given by the emulated
// machine that the scenario in KELVOR_SIM describes (or the default one).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/common.h"
#include "platform.h"
#include "sim/machine.h"

namespace {

sim::machine pc;  // the emulated PC of this run

void atend() { pc.finish(); }

}  // namespace

void pinit(int, char **) {
    sim::scenario s;
    std::string err;
    const char *f = getenv("KELVOR_SIM");
    if (f && *f) {
        if (!sim::readscenario(f, s, err)) {
            fprintf(stderr, "%s\n", err.c_str());
            exit(15);
        }
    } else {
        s.image = sim::defaultimage();
    }
    if (!pc.open(s, err)) {
        fprintf(stderr, "%s\n", err.c_str());
        exit(15);
    }
    atexit(atend);
    coninit();
}

void pexit(int status) { exit(status); }

void delay(int ms) { pc.delay(ms); }
long long clockns() { return pc.now(); }

int kbhit() { return pc.kbhit(); }
void kbend() { tkbend(); }
int getch() { return pc.getch(); }
void clreol() { tclreol(); }

char *halloc(int n) { return pc.halloc(n); }
void hfree(char *p) { free(p); }

int random(int n) { return pc.random(n); }

int lptword(int k) { return pc.lptword(k); }
void pout(int port, int v) { pc.out(port, v); }
int pin(int port) { return pc.in(port); }
