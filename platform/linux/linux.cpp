// SPDX-License-Identifier: GPL-2.0-or-later
// The platform of the kelvor executable: a Linux PC with parallel ports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "common/common.h"
#include "linux/linux.h"
#include "linux/sys.h"
#include "platform.h"

namespace {

// KELVOR_TRACE's file, nullptr without one.
const char *tracename = nullptr;

[[noreturn]] void cannot(const char *what) {
    char b[200];
    snprintf(b, sizeof b, "kelvor: cannot %s: %s", what, strerror(errno));
    sys.say(b);
    exit(exfatal);
}

}  // namespace

// A set-user-ID (or set-group-ID) install, and an install with file
// capabilities (cap_sys_rawio), do everything that needs the privileges
// first, before any file of the user is opened: they read the port list,
// open the port devices or get direct access to the registers, set
// real-time scheduling, and then give the privileges up for good. A run
// that cannot give them up ends here.
void pinit(int, char **) {
    // Before any port device is opened, which would take a closed one's number.
    if (const char *step = stdopen({sys.fdopen, sys.open, sys.dup2, sys.close})) cannot(step);
    coninit();
    lptread();
    uid_t r, e, s;
    bool root = sys.getresuid(&r, &e, &s) == 0 && e == 0;
    if (setid()) {
        lptprep();
        rtinit(false);
        if (!dropid()) cannot("give up the privileges of the set-user-ID install");
    } else if (!root && sys.hascaps() != 0) {
        lptprep();
        rtinit(false);
        if (sys.dropcaps() != 0) cannot("give up the capabilities of the install");
    } else {
        rtinit(root);
    }
    const char *t = getenv("KELVOR_TRACE");
    // One box of a gang: a trace of its own, with the box's port in its name.
    static char boxtrace[4096];
    if (const char *g = getenv(gangport); t && *t && g && *g && boxfile(t, g, boxtrace, sizeof boxtrace)) t = boxtrace;
    if (t && *t && !traceopen(t)) exit(exfatal);
    if (t && *t) tracename = t;
}

const char *pfile(int k, const char **what) {
    *what = "the trace";
    return k == 0 ? tracename : nullptr;
}

// The ports are opened as the search comes to them.
void pready() {}

void pnoports() { traceforget(); }

void pexit(int status) { exit(status); }

void delay(int ms) {
    if (ms > 0) traceroom();
    rdelay(ms);
}
long long clockns() { return rclockns(); }

int kbhit() { return tkbhit(); }
void kbpace() {}
void kbstart() { tkbstart(); }
void kbend() { tkbend(); }
int getch() { return tgetch(); }
void clreol() { tclreol(); }

char *halloc(int n) { return (char *)malloc(n); }
void hfree(char *p) { free(p); }

int random(int n) { return rscale(rnd15(), n); }
