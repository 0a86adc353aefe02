// SPDX-License-Identifier: GPL-2.0-or-later
// The search for the box: the port table, the presence test on the named
// port or on each port in turn, and the self-test's choice of port.
#include <cstdio>
#include <cstring>

#include "front.h"
#include "platform.h"

namespace {

const char noports[] =
    "Huh...,sory..., but everything looks like you don't have any paralel ports. And you need it.";

// Whether the run ends for want of parallel ports: without LPT1, as the
// switches have it, or with --port without any port at all, as a port card
// may bring LPT2 or LPT3 to a PC that has no LPT1.
bool noport(const run &r) {
    if (!opt.port) return r.ports[0] == 0;
    for (int base : r.ports)
        if (base) return false;
    return true;
}

// The presence test on LPTn with its line: true when the box answered. A
// port the table does not have is not found, untested. A port the user
// named is found plainly; one that the search tries is found with a doubt.
bool probe(run &r, int n, bool named) {
    cprintf("Looking for programmer on LPT%i ... ", n);
    r.bx.lk = lptlink(n - 1);
    bool ok = r.ports[n - 1] != 0 && r.bx.lk && xinit(r.bx) == 0;
    if (!ok)
        cprintf("not found.\n");
    else if (named)
        cprintf("found.\n");
    else
        cprintf("found. (or something else looks like it :-)\n");
    return ok;
}

// The ports of mask (bit k for LPTk+1) as words: "LPT1", "LPT1 and LPT2",
// "LPT1, LPT2 and LPT4".
void lptlist(int mask, char *b, size_t n) {
    int m = 0, k = 0;
    for (int i = 0; i < 4; i++) m += mask >> i & 1;
    *b = 0;
    for (int i = 0; i < 4; i++)
        if (mask >> i & 1) {
            k++;
            snprintf(b + strlen(b), n - strlen(b), "%sLPT%d", k == 1 ? "" : k == m ? " and " : ", ", i + 1);
        }
}

// The ports the table lists, as a mask for lptlist.
int listed(const run &r) {
    int mask = 0;
    for (int k = 0; k < 4; k++)
        if (r.ports[k]) mask |= 1 << k;
    return mask;
}

// Why no port can be used, on standard error: a machine without LPT1 whose
// other ports --port reaches, or one without any port, where the build may
// know what to do.
void noporthints(const run &r) {
    int first = 0;
    for (int k = 4; k >= 1; k--)
        if (r.ports[k - 1]) first = k;
    if (first)
        warn("this machine has no LPT1, where the search begins; --port=%d uses LPT%d", first, first);
    else if (const char *h = noporthint())
        warn("%s", h);
}

}  // namespace

void getlptadrs(int *base) {
    cprintf("Looking for paralel ports ...");
    for (int k = 0; k < 4; k++) base[k] = lptword(k);
    for (int k = 0; k < 4; k++)
        if (base[k]) cprintf(" LPT%i(%X)", k + 1, base[k]);
    cprintf(".\n");
}

void search(run &r) {
    int lpt = r.lpt;
    getlptadrs(r.ports);
    if (noport(r)) {
        noporthints(r);
        crash(noports, exfatal);
    }
    int n = 0, tried = 0;
    if (lpt)
        n = probe(r, lpt, true) ? lpt : 0, tried = r.ports[lpt - 1] ? 1 << (lpt - 1) : 0;
    else
        for (int k = 1; k <= 4 && r.ports[k - 1] != 0 && !n; k++)
            n = probe(r, k, false) ? k : 0, tried |= 1 << (k - 1);
    if (n == 0) {
        char b[40], all[40];
        lptlist(tried, b, sizeof b);
        lptlist(listed(r), all, sizeof all);
        if (tried)
            warn("no programmer answered on %s; kelvor --check-box tests the box and its cable on a port "
                 "(--port=N names one)",
                 b);
        else
            warn("this machine has no LPT%d, only %s", lpt, all);
    }
    if (n == 0)
        crash("Hardware error: Cannot find programmer. Programmer must be connected through paralel port and "
              "must be powered by external 12V source (green LED on).", exfatal);
    r.bx.lk = lptlink(n - 1);
    // With --chip=auto the buffer takes the largest chip's image.
    int size = r.want ? r.bx.size() : xmax;
    endbox = &r.bx;
    r.bx.img = halloc(size);
    if (!r.bx.img) crash(1);
    memset(r.bx.img, 0, size);
}

int checkbox(run &r) {
    getlptadrs(r.ports);
    if (noport(r)) {
        noporthints(r);
        crash(noports, exfatal);
    }
    int n = r.lpt;
    if (n && r.ports[n - 1] == 0) {
        char b[60];
        snprintf(b, sizeof b, "There is no LPT%d on this machine.", n);
        crash(b, exfatal);
    }
    for (int k = 1; k <= 4 && r.ports[k - 1] != 0 && !n; k++) {
        r.bx.lk = lptlink(k - 1);
        if (r.bx.lk && xinit(r.bx) == 0) n = k;
    }
    r.bx.lk = lptlink(n ? n - 1 : 0);
    int st = boxtest(r.bx, n ? n : 1);
    cprintf("\n\376 Terminated.\n\n");
    return st;
}
