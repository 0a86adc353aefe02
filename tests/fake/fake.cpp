// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake.h"

#include <cstdlib>

#include "platform.h"

namespace fake {
// Replaces the platform layer for tests. Port writes, status reads and delays append to one shared
// log in call order and move one simulated clock on, so no real time passes. The script variables
// are globals that outlive a test, so reset() has to run before each one.
std::vector<pacc> log;
std::function<int(int)> status;
int keys;
bool heapfail;
long long now;
std::function<void(int)> ondelay;
void reset() {
    log.clear();
    status = nullptr;
    keys = 0;
    heapfail = false;
    now = 0;
    ondelay = nullptr;
}
std::vector<lnk::acc> accesses(const int *a) {
    std::vector<lnk::acc> s;
    for (auto &x : log) {
        int reg = x.op == 'd' ? x.port : -1;
        // A delay keeps its milliseconds in reg, so it skips the port lookup.
        for (int k = 0; k < 3 && x.op != 'd'; k++)
            if (a[k] == x.port) reg = k;
        s.push_back({x.op, reg, x.value});
    }
    return s;
}
std::vector<pacc> onport(const int *a, const std::vector<lnk::acc> &s) {
    std::vector<pacc> l;
    // Writes and reads need reg 0 to 2 here; the -1 that accesses() gives a foreign port would
    // index before a.
    for (auto &x : s) l.push_back({x.op, x.op == 'd' ? x.reg : a[x.reg], x.v});
    return l;
}
}  // namespace fake

void pinit(int, char **) {}
void pready() {}
void pnoports() {}
void pexit(int status) { throw exited{status}; }

void fake::recport::put(int reg, int v) {
    fake::log.push_back({'o', base + reg, v});
    fake::now += 1000;
}
int fake::recport::get() {
    // The callback runs before this read is logged or timed.
    int v = fake::status ? fake::status(base + pstatus) : 0x7F;
    fake::log.push_back({'i', base + pstatus, v});
    fake::now += 1000;
    return v;
}
int lptword(int) { return 0; }
const char *noporthint() { return nullptr; }
const char *pfile(int, const char **) { return nullptr; }
boxlink *lptlink(int) { return nullptr; }
void delay(int ms) {
    fake::log.push_back({'d', ms, 0});
    // A zero delay still costs 5000 ns; 2 ms adds 2000000.
    fake::now += ms ? ms * 1000000LL : 5000;
    if (fake::ondelay) fake::ondelay(ms);
}
long long clockns() { return fake::now; }
int kbhit() { return fake::keys > 0; }
void kbstart() {}
void kbpace() {}
void kbend() {}
int getch() { return fake::keys-- > 0 ? 13 : 0; }
void clreol() {}
char *halloc(int n) { return fake::heapfail ? nullptr : (char *)malloc(n); }
void hfree(char *p) { free(p); }
int random(int n) { return n - 1; }

// The recording platform has no other kind of link.
const linkkind linkkinds[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
const int nlinkkinds = 0;
