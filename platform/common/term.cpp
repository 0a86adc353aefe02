// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard of the controlling terminal and the line erase.
//
// The first poll of the keyboard puts the terminal (/dev/tty) into
// non-canonical mode without echo, so that a key counts at once and does
// not show. The terminal gets its own settings back from tkbend, when the
// process ends (at exit and before it dies of a fatal signal), and while
// the process is stopped (Ctrl-Z; the mode comes back when it goes on in
// the foreground). A process without a terminal, or in the background,
// sees no key and leaves the terminal alone. Stop and continue signals that
// were ignored or handled when the process started are left as they were.
// Keys typed before the keyboard is opened are dropped when it first takes
// the terminal (at tkbstart, or else at the first poll): an Enter typed
// ahead is no key pressed in the chip wait.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/common.h"

namespace {

int tty = -2;                      // -2: not opened yet, -1: none
termios saved;                     // the terminal's own settings
termios ours;                      // the keyboard's mode
volatile sig_atomic_t held = 0;    // the terminal is in the keyboard's mode
volatile sig_atomic_t wanted = 0;  // the keyboard is in use
volatile sig_atomic_t fresh = 0;   // opened and not yet taken: type-ahead to drop
bool armed = false;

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
    if (fresh) {
        tcflush(tty, TCIFLUSH);
        fresh = 0;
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
    endcatch(SIGTSTP, onstop, SA_RESTART, false);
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

// The terminal's settings come back when the process ends, and around a
// stop.
void arm() {
    if (armed) return;
    armed = true;
    endhook(give);
    endcatch(SIGTSTP, onstop, SA_RESTART, true);
    endcatch(SIGCONT, oncont, SA_RESTART, true);
}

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
    if (!wanted) fresh = 1;
    wanted = 1;
    arm();
    sigset_t old = endhush();
    bool ok = take();
    endunhush(old);
    return ok;
}

// The terminal has hung up or failed: no key ever comes from it again.
void lose() {
    sigset_t old = endhush();
    give();
    held = 0;
    close(tty);
    tty = -1;
    endunhush(old);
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

bool tescgoeson(const unsigned char *s, int n) {
    if (n <= 1) return true;
    if (s[1] == 27) return tescgoeson(s + 1, n - 1);  // Alt with an arrow: ESC ESC [ A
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
    while (n < (int)sizeof s && tescgoeson(s, n) && rd(s + n, escwaitms)) n++;
    return 27;
}

void tkbstart() { hold(); }

void tkbend() {
    wanted = 0;
    if (tty < 0) return;
    sigset_t old = endhush();
    give();
    endunhush(old);
}

void tclreol() {
    if (isatty(STDOUT_FILENO)) fputs("\033[K", stdout);
}
