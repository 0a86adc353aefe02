// The keyboard of the controlling terminal and the line erase.
//
// The terminal is put into non-canonical mode without echo on the first
// poll and restored at exit. Without a terminal no key ever arrives.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common.h"

namespace {

int tty = -2;  // -2: not opened yet, -1: none
termios saved;
bool changed = false;

void restore() {
    if (changed) {
        tcsetattr(tty, TCSANOW, &saved);
        changed = false;
    }
}

bool opentty() {
    if (tty == -2) {
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0 && tcgetattr(tty, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= ~(ICANON | ECHO);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(tty, TCSANOW, &raw) == 0) {
                changed = true;
                atexit(restore);
            }
        } else if (tty >= 0) {
            close(tty);
            tty = -1;
        }
    }
    return tty >= 0;
}

}  // namespace

int tkbhit() {
    if (!opentty()) return 0;
    pollfd p{tty, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int tgetch() {
    if (!opentty()) return 0;
    unsigned char c;
    return read(tty, &c, 1) == 1 ? c : 0;
}

void tclreol() {
    if (isatty(STDOUT_FILENO)) fputs("\033[K", stdout);
}
