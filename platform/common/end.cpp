// SPDX-License-Identifier: GPL-2.0-or-later
// What is undone when the process ends: the hooks run at exit, and before
// the process dies of a fatal signal (every signal whose default action
// ends the process and that a user or the system sends a run: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGPWR (a UPS daemon's), SIGIO, SIGSYS, SIGSTKFLT and
// every real-time signal from SIGRTMIN to SIGRTMAX), which it then dies of
// as it would have. A fatal signal that was ignored or handled when the
// process started is left as it was. The program's own faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) and SIGTRAP, which debuggers use, keep
// their default actions: nothing can be trusted to run after them. While
// the main flow holds the end off (endhold), a fatal signal waits until it
// lets go (endgo). While the core asks for it (pwait), a fatal
// signal that comes between two port accesses waits for the end of the
// next one (each is a held step), so that the core's end hook finds the
// link where the last access left it, and runs in the program's own flow.
//
// SIGXFSZ is ignored: a write past the file size limit (ulimit -f) then
// fails with EFBIG like any other write error, and the program handles it
// as one, where the signal would end the process between two writes of a
// file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/common.h"
#include "platform.h"

namespace {

void (*hooks[8])();
volatile sig_atomic_t nhooks = 0;
void (*corehooks[2])();  // the core's (patend): before all the others
volatile sig_atomic_t ncore = 0;
bool armed = false;
volatile sig_atomic_t holds = 0;    // endhold calls not yet let go
volatile sig_atomic_t waiting = 0;  // a fatal signal that came meanwhile
volatile sig_atomic_t dying = 0;    // the signal the hooks run for
volatile sig_atomic_t soft = 0;     // pwait: a fatal signal waits for a port access
volatile sig_atomic_t ran = 0;      // the hooks have run, or run now
volatile sig_atomic_t bad = 0;      // endbad: a run that exits ends with status 15

const int named[] = {SIGINT, SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,  SIGALRM,
                     SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSYS,  SIGSTKFLT};

// The fatal signals: the named ones and the real-time ones, whose range the
// C library gives at run time (it keeps the first few for its threads).
// Filled by the first call, from the main flow, before any handler is
// installed; the handlers only read it.
int fatal[sizeof named / sizeof named[0] + 64];
int nfatal = 0;

void listfatal() {
    if (nfatal) return;
    int n = 0;
    for (int x : named) fatal[n++] = x;
    for (int x = SIGRTMIN; x <= SIGRTMAX && n < int(sizeof fatal / sizeof fatal[0]); x++) fatal[n++] = x;
    nfatal = n;
}

// The signals whose handlers release the ports or change the terminal: the
// fatal ones, and stop and continue, which the terminal handles.
sigset_t handled() {
    sigset_t s;
    sigemptyset(&s);
    listfatal();
    for (int i = 0; i < nfatal; i++) sigaddset(&s, fatal[i]);
    sigaddset(&s, SIGTSTP);
    sigaddset(&s, SIGCONT);
    return s;
}

}  // namespace

void pfatals(sigset_t *s) {
    sigemptyset(s);
    listfatal();
    for (int i = 0; i < nfatal; i++) sigaddset(s, fatal[i]);
}

namespace {

// Newest first, as atexit runs its functions; once, for a signal that
// comes after they ran at exit finds them done.
void runhooks() {
    if (ran) return;
    ran = 1;
    for (int i = ncore; i-- > 0;) corehooks[i]();
    for (int i = nhooks; i-- > 0;) hooks[i]();
}

// Runs the hooks with the fatal signals held off, so that a second one
// does not cut them short, then ends the process by sig's own action.
[[noreturn]] void die(int sig) {
    sigset_t s = handled();
    sigprocmask(SIG_BLOCK, &s, nullptr);
    dying = sig;
    runhooks();
    signal(sig, SIG_DFL);
    sigemptyset(&s);
    sigaddset(&s, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    _exit(128 + sig);
}

void ondie(int sig) {
    if (holds > 0 || soft) {
        waiting = sig;
        return;
    }
    die(sig);
}

void atend() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    runhooks();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // One that waited for a port access that never came: the run still
    // ends by it.
    if (waiting) die(waiting);
    if (bad) {
        fflush(stdout);
        _exit(exfatal);
    }
}

void arm() {
    if (armed) return;
    armed = true;
    atexit(atend);
    signal(SIGXFSZ, SIG_IGN);
    // Calls that the signal breaks into go on: one held off must end whole.
    listfatal();
    for (int i = 0; i < nfatal; i++) endcatch(fatal[i], ondie, SA_RESTART, true);
}

// One more hook of a table of max, with the handlers' signals held off.
void addhook(void (**tab)(), int max, volatile sig_atomic_t &n, void (*f)()) {
    sigset_t old = endhush();
    if (n < max) {
        tab[n] = f;
        n = n + 1;
    }
    endunhush(old);
    arm();
}

}  // namespace

void endhook(void (*f)()) { addhook(hooks, 8, nhooks, f); }

void endcatch(int sig, void (*h)(int), int flags, bool fresh) {
    struct sigaction a {}, old{};
    if (fresh) {
        if (sigaction(sig, nullptr, &old) != 0) return;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    }
    a.sa_handler = h;
    a.sa_flags = flags;
    a.sa_mask = handled();
    if (flags & SA_NODEFER) sigdelset(&a.sa_mask, sig);
    sigaction(sig, &a, nullptr);
}

sigset_t endhush() {
    sigset_t s = handled(), old;
    sigprocmask(SIG_BLOCK, &s, &old);
    return old;
}

void endunhush(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

void endhold() { holds = holds + 1; }

// The hooks themselves make port accesses: a signal that waits then has
// its end under way already, at exit too.
void endgo() {
    holds = holds - 1;
    if (holds == 0 && waiting && !ran) die(waiting);
}

void patend(void (*f)()) { addhook(corehooks, 2, ncore, f); }

void pwait(int on) {
    soft = on;
    if (!on && holds == 0 && waiting && !ran) die(waiting);
}


int endsignal() { return dying; }

void endbad() { bad = 1; }

bool endcoming(const sigset_t &old) {
    sigset_t p;
    if (sigpending(&p) != 0) return false;
    listfatal();
    for (int i = 0; i < nfatal; i++) {
        int x = fatal[i];
        struct sigaction a;
        if (sigismember(&p, x) == 1 && sigismember(&old, x) == 0 && sigaction(x, nullptr, &a) == 0 &&
            ((a.sa_flags & SA_SIGINFO) || a.sa_handler != SIG_IGN))
            return true;
    }
    return false;
}
