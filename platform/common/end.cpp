// What is undone when the process ends: the hooks run at exit, and before
// the process dies of SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE, which it
// then dies of as it would have. A fatal signal that was ignored or handled
// when the process started is left as it was.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "common/common.h"

namespace {

void (*hooks[8])();
volatile sig_atomic_t nhooks = 0;
bool armed = false;

const int fatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The signals whose handlers release the ports or change the terminal: the
// fatal ones, and stop and continue, which the terminal handles.
sigset_t handled() {
    sigset_t s;
    sigemptyset(&s);
    for (int x : fatal) sigaddset(&s, x);
    sigaddset(&s, SIGTSTP);
    sigaddset(&s, SIGCONT);
    return s;
}

// Newest first, as atexit runs its functions.
void runhooks() {
    for (int i = nhooks; i-- > 0;) hooks[i]();
}

void ondie(int sig) {
    runhooks();
    // SA_RESETHAND has put the default action back, and SA_NODEFER left the
    // signal unblocked: this ends the process as the signal would have.
    raise(sig);
    _exit(128 + sig);
}

void atend() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    runhooks();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void arm() {
    if (armed) return;
    armed = true;
    atexit(atend);
    for (int s : fatal) endcatch(s, ondie, SA_RESETHAND | SA_NODEFER, true);
}

}  // namespace

void endhook(void (*f)()) {
    sigset_t old = endhush();
    if (nhooks < (int)(sizeof hooks / sizeof hooks[0])) {
        hooks[nhooks] = f;
        nhooks = nhooks + 1;
    }
    endunhush(old);
    arm();
}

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
