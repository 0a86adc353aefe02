// The platform of the kelvor executable: a Linux PC with parallel ports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "linux/linux.h"
#include "linux/sys.h"
#include "platform.h"

// A set-user-ID (or set-group-ID) install does everything that needs the
// privileges first, before any file of the user is opened: it reads the
// port list, opens the port devices or gets direct access to the
// registers, sets real-time scheduling, and then gives the privileges up
// for good. A run that cannot give them up ends here.
void pinit(int, char **) {
    coninit();
    lptread();
    if (setid()) {
        lptprep();
        rtinit(false);
        if (!dropid()) {
            char b[200];
            snprintf(b, sizeof b, "kelvor: cannot give up the privileges of the set-user-ID install: %s",
                     strerror(errno));
            sys.say(b);
            exit(15);
        }
    } else {
        uid_t r, e, s;
        rtinit(sys.getresuid(&r, &e, &s) == 0 && e == 0);
    }
    const char *t = getenv("KELVOR_TRACE");
    if (t && *t && !traceopen(t)) exit(15);
}

void pexit(int status) { exit(status); }

void delay(int ms) {
    if (ms > 0) traceroom();
    rdelay(ms);
}
long long clockns() { return rclockns(); }

int kbhit() { return tkbhit(); }
void kbend() { tkbend(); }
int getch() { return tgetch(); }
void clreol() { tclreol(); }

char *halloc(int n) { return (char *)malloc(n); }
void hfree(char *p) { free(p); }

int random(int n) { return rscale(rnd15(), n); }
