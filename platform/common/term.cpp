// The keyboard of the controlling terminal, the line erase, and what is
// undone when the process ends.
//
// The first poll of the keyboard puts the terminal (/dev/tty) into
// non-canonical mode without echo, so that a key counts at once and does
// not show. The terminal gets its own settings back from tkbend, at exit,
// while the process is stopped (Ctrl-Z; the mode comes back when it goes
// on in the foreground) and before it dies of SIGINT, SIGTERM, SIGHUP,
// SIGQUIT or SIGPIPE, which it then dies of as it would have. A process
// without a terminal, or in the background, sees no key and leaves the
// terminal alone. Signals that were ignored or handled when the process
// started are left as they were.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common.h"

namespace {

int tty = -2;                      // -2: not opened yet, -1: none
termios saved;                     // the terminal's own settings
termios ours;                      // the keyboard's mode
volatile sig_atomic_t held = 0;    // the terminal is in the keyboard's mode
volatile sig_atomic_t wanted = 0;  // the keyboard is in use
void (*hooks[8])();
volatile sig_atomic_t nhooks = 0;
bool armed = false;

const int fatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The bytes of one key's escape sequence come together; a pause this long
// ends the sequence.
constexpr int escwaitms = 50;

// Everything below that a signal handler also does uses only calls that
// are safe in one.

bool front() {
    pid_t g = tcgetpgrp(tty);
    return g >= 0 && g == getpgrp();
}

bool take() {
    if (tty < 0 || !front()) return false;
    if (held) return true;
    termios t;
    if (tcgetattr(tty, &t) != 0) return false;
    saved = t;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ours = t;
    held = 1;
    if (tcsetattr(tty, TCSANOW, &ours) != 0) {
        held = 0;
        return false;
    }
    return true;
}

// In the background the terminal belongs to another job, which has its own
// settings on it; it is left alone then.
void give() {
    if (held && tty >= 0 && front()) {
        tcsetattr(tty, TCSANOW, &saved);
        held = 0;
    }
}

void runhooks() {
    for (int i = nhooks; i-- > 0;) hooks[i]();
}

void ondie(int sig) {
    give();
    runhooks();
    // SA_RESETHAND has put the default action back, and SA_NODEFER left the
    // signal unblocked: this ends the process as the signal would have.
    raise(sig);
    _exit(128 + sig);
}

void onstop(int);

void catchsig(int sig, void (*h)(int), int flags, bool fresh) {
    struct sigaction a {}, old{};
    if (fresh) {
        if (sigaction(sig, nullptr, &old) != 0) return;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    }
    a.sa_handler = h;
    a.sa_flags = flags;
    sigemptyset(&a.sa_mask);
    for (int s : fatal) sigaddset(&a.sa_mask, s);
    sigaddset(&a.sa_mask, SIGTSTP);
    sigaddset(&a.sa_mask, SIGCONT);
    if (flags & SA_NODEFER) sigdelset(&a.sa_mask, sig);
    sigaction(sig, &a, nullptr);
}

// Ctrl-Z: the terminal's own settings back, then stop as the default would.
void onstop(int) {
    int e = errno;
    give();
    signal(SIGTSTP, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGTSTP);
    catchsig(SIGTSTP, onstop, SA_RESTART, false);
    errno = e;
}

// Going on again: the keyboard's mode back while the keyboard is in use
// and the process is in the foreground.
void oncont(int) {
    int e = errno;
    if (wanted) {
        if (held) {
            if (front()) tcsetattr(tty, TCSANOW, &ours);
        } else {
            take();
        }
    }
    errno = e;
}

void atend() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    runhooks();
    give();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void arm() {
    if (armed) return;
    armed = true;
    atexit(atend);
    for (int s : fatal) catchsig(s, ondie, SA_RESETHAND | SA_NODEFER, true);
    catchsig(SIGTSTP, onstop, SA_RESTART, true);
    catchsig(SIGCONT, oncont, SA_RESTART, true);
}

// The main flow changes the terminal with the handlers held off.
sigset_t hush() {
    sigset_t s, old;
    sigemptyset(&s);
    for (int x : fatal) sigaddset(&s, x);
    sigaddset(&s, SIGTSTP);
    sigaddset(&s, SIGCONT);
    sigprocmask(SIG_BLOCK, &s, &old);
    return old;
}

void unhush(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

bool opentty() {
    if (tty == -2) {
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (tty >= 0 && tcgetattr(tty, &t) != 0) {
            close(tty);
            tty = -1;
        }
    }
    return tty >= 0;
}

// The keyboard in its mode; false when no key can come now.
bool hold() {
    if (!opentty()) return false;
    wanted = 1;
    arm();
    sigset_t old = hush();
    bool ok = take();
    unhush(old);
    return ok;
}

// The terminal has hung up or failed: no key ever comes from it again.
void lose() {
    sigset_t old = hush();
    give();
    held = 0;
    close(tty);
    tty = -1;
    unhush(old);
}

// One byte, waiting at most ms milliseconds for it (ms < 0: as long as it
// takes).
bool rd(unsigned char *c, int ms) {
    if (ms >= 0) {
        pollfd p{tty, POLLIN, 0};
        int r;
        do r = poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        if (r <= 0 || !(p.revents & POLLIN)) return false;
    }
    for (;;) {
        ssize_t r = read(tty, c, 1);
        if (r == 1) return true;
        if (r < 0 && errno == EINTR) continue;
        lose();
        return false;
    }
}

}  // namespace

bool tescmore(const unsigned char *s, int n) {
    if (n <= 1) return true;
    if (s[1] == 27) return tescmore(s + 1, n - 1);  // Alt with an arrow: ESC ESC [ A
    if (s[1] == 'O') return n < 3;                  // SS3: ESC O P
    if (s[1] != '[') return false;                  // Alt with a key: ESC x
    if (n == 2) return true;
    if (s[2] == '[') return n < 4;  // Linux console function keys: ESC [ [ A
    unsigned char c = s[n - 1];
    return c >= 0x20 && c <= 0x3F;  // parameters and intermediates go on; a final byte ends
}

int tkbhit() {
    if (!hold()) return 0;
    pollfd p{tty, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & POLLIN) return 1;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lose();
    return 0;
}

int tgetch() {
    if (!hold()) return 0;
    unsigned char s[32];
    if (!rd(s, -1)) return 0;
    if (s[0] != 27) return s[0];
    int n = 1;
    while (n < (int)sizeof s && tescmore(s, n) && rd(s + n, escwaitms)) n++;
    return 27;
}

void tkbend() {
    wanted = 0;
    if (tty < 0) return;
    sigset_t old = hush();
    give();
    unhush(old);
}

void tatexit(void (*f)()) {
    sigset_t old = hush();
    if (nhooks < (int)(sizeof hooks / sizeof hooks[0])) {
        hooks[nhooks] = f;
        nhooks = nhooks + 1;
    }
    unhush(old);
    arm();
}

void tclreol() {
    if (isatty(STDOUT_FILENO)) fputs("\033[K", stdout);
}
