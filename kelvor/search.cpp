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

// The first device of another kind of link that the machine has, as its
// lines name it: the kind and the device's tag; false when it has none.
bool bridged(const linkkind **kind, char *tag, size_t n) {
    struct first {
        char *tag;
        size_t n;
        bool seen;
    } f{tag, n, false};
    for (int k = 0; k < nlinkkinds && !f.seen; k++) {
        *kind = &linkkinds[k];
        linkkinds[k].list(
            [](const char *t, const char *, const char *, void *to) {
                first &x = *(first *)to;
                if (!x.seen) snprintf(x.tag, x.n, "%s", t);
                x.seen = true;
            },
            &f);
    }
    return f.seen;
}

// Why no port can be used, on standard error: a machine without LPT1 whose
// other ports --port reaches, one without any port but with a USB bridge,
// or one without either, where the build may know what to do.
void noporthints(const run &r) {
    int first = 0;
    for (int k = 4; k >= 1; k--)
        if (r.ports[k - 1]) first = k;
    const linkkind *kind;
    char tag[40];
    if (first)
        warn("this machine has no LPT1, where the search begins; --port=%d uses LPT%d", first, first);
    else if (bridged(&kind, tag, sizeof tag))
        warn("this machine has no parallel port, and an %s is plugged in (%s): --port=%s drives the box through it",
             kind->what, tag, kind->name);
    else if (const char *h = noporthint())
        warn("%s", h);
}

// The kind of link that --port names, and the device string after its name
// ("" none). The option took only a name of the table.
const linkkind &kindof(const char **devstr) {
    int k = 0;
    size_t n = 0;
    for (; k < nlinkkinds - 1; k++)
        if (!strncmp(opt.link, linkkinds[k].name, n = strlen(linkkinds[k].name)) && (!opt.link[n] || opt.link[n] == ':'))
            break;
    n = strlen(linkkinds[k].name);
    *devstr = opt.link[n] ? opt.link + n + 1 : "";
    return linkkinds[k];
}

// The search's first line on a link of another kind: the devices of that
// kind the machine has, by their tags, as the port search lists the ports.
void getbridges(const linkkind &k) {
    cprintf("Looking for %s ...", k.kind);
    k.list([](const char *tag, const char *, const char *, void *to) { cprintf(" %s(%s)", (const char *)to, tag); },
           (void *)k.what);
    cprintf(".\n");
}

// The link to the device that --port names: its search line, and the link,
// or nullptr after the reason on standard error.
boxlink *bridge(run &r) {
    const char *devstr;
    const linkkind &k = kindof(&devstr);
    getbridges(k);
    r.bx.lk = k.open(devstr);
    return r.bx.lk;
}

// The search on a link of another kind: its line, and the presence test
// on the device that --port names, with the lines of a port named.
bool bridgeprobe(run &r) {
    const char *devstr;
    const linkkind &k = kindof(&devstr);
    bool ok = bridge(r) && xinit(r.bx) == 0;
    cprintf("Looking for programmer on %s ... %s", r.bx.lk ? r.bx.lk->port() : k.what, ok ? "found.\n" : "not found.\n");
    if (!ok && r.bx.lk)
        warn("no programmer answered on %s; kelvor --check-box --port=%s tests the box and its cable on it",
             r.bx.lk->name(), opt.link);
    return ok;
}

// The image buffer; with --chip=auto for the largest chip's image.
void alloc(run &r) {
    int size = r.want ? r.bx.size() : xmax;
    endbox = &r.bx;
    r.bx.img = halloc(size);
    if (!r.bx.img) crash(1);
    memset(r.bx.img, 0, size);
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
    if (opt.link) {
        if (!bridgeprobe(r))
            crash("Hardware error: Cannot find programmer. Programmer must be connected through paralel port and "
                  "must be powered by external 12V source (green LED on).", exfatal);
        alloc(r);
        return;
    }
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
    alloc(r);
}

int checkbox(run &r) {
    if (opt.link) {
        if (!bridge(r)) {
            const char *devstr;
            char b[msgsize];
            snprintf(b, sizeof b, "There is no %s that this run can use.", kindof(&devstr).what);
            crash(b, exfatal);
        }
        int st = boxtest(r.bx);
        closing();
        return st;
    }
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
    int st = boxtest(r.bx);
    closing();
    return st;
}

int listports(run &r) {
    getlptadrs(r.ports);
    for (int k = 0; k < nlinkkinds; k++) getbridges(linkkinds[k]);
    cprintf("\n");
    for (int k = 0; k < 4; k++)
        if (boxlink *l = r.ports[k] ? lptlink(k) : nullptr) cprintf("  --port=%d  %s\n", k + 1, l->name());
    for (int k = 0; k < nlinkkinds; k++)
        linkkinds[k].list(
            [](const char *, const char *devstr, const char *about, void *to) {
                cprintf("  --port=%s  %s, %s\n", devstr, (const char *)to, about);
            },
            (void *)linkkinds[k].what);
    closing();
    return exok;
}
